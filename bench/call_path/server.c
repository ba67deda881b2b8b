// A minimal HTTP/1.1 chat-completions server for the call-path benchmark: keep-alive, one epoll
// loop per thread on its own SO_REUSEPORT socket, canned replies built once at start-up. A request
// whose body holds "stream": true gets an event stream of N content chunks (N from "chunks=N" in
// the body, else 2000) in one write; any other request gets one small chat.completion.
//
//   server THREADS          -> prints the port it listens on (127.0.0.1), then serves until killed.
//   server THREADS ROUTES   -> the same with canned replies of other protocols: each line of the
//                              ROUTES file is "SUBSTRING MODE FILE"; a request whose request line
//                              holds SUBSTRING and whose kind is MODE (json, stream or any; a
//                              stream request has "stream": true in its body or "stream" in its
//                              target) gets FILE's bytes, a whole HTTP response. The first match
//                              wins; a request that matches none gets the chat.completion.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static const char completion_body[] =
    "{\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion\",\"created\":1700000000,"
    "\"model\":\"m\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\","
    "\"content\":\"Hello there, how can I help?\"},\"finish_reason\":\"stop\"}],"
    "\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":7,\"total_tokens\":12}}";

// Head and body sit in one buffer, so a reply can go out in one send. It is written in main before
// the other threads start and only read afterwards, which is why it needs no lock.
static char* completion_reply;
static size_t completion_reply_len;

typedef struct {
  char* data;
  size_t len;
} Reply;

#define MAX_CACHED 8
// Entry i here belongs to the chunk count in stream_cache_n[i]. The two arrays and
// stream_cache_used are shared by the loop threads and are touched only under cache_lock.
static Reply stream_cache[MAX_CACHED];
static int stream_cache_n[MAX_CACHED];
static int stream_cache_used;
static pthread_mutex_t cache_lock = PTHREAD_MUTEX_INITIALIZER;

// Appends n bytes to a growing buffer that may start as NULL with zero capacity, since realloc
// then allocates. Capacity starts at 4096 and doubles until the bytes fit: 4000 bytes held plus
// 200 new ones raise 4096 to 8192. The buffer may move, so callers must not keep old pointers into
// it.
static void append(char** buf, size_t* len, size_t* cap, const char* s, size_t n) {
  if (*len + n > *cap) {
    while (*len + n > *cap) *cap = *cap ? *cap * 2 : 4096;
    *buf = realloc(*buf, *cap);
  }
  memcpy(*buf + *len, s, n);
  *len += n;
}

// Builds a whole HTTP response: a role chunk, the content chunks, a finish chunk, then a usage
// chunk and the [DONE] marker. The body comes first because Content-Length needs its final size.
// For chunks = 2 the usage reports 2 completion tokens and 7 in total, the prompt counting as 5.
static Reply build_stream(int chunks) {
  char* body = NULL;
  size_t len = 0, cap = 0;
  char line[512];
  const char* head = "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":"
                     "1700000000,\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":";
  int n = snprintf(line, sizeof line, "%s{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n", head);
  append(&body, &len, &cap, line, (size_t)n);
  for (int i = 0; i < chunks; ++i) {
    n = snprintf(line, sizeof line, "%s{\"content\":\"w%d \"},\"finish_reason\":null}]}\n\n", head, i);
    append(&body, &len, &cap, line, (size_t)n);
  }
  n = snprintf(line, sizeof line, "%s{},\"finish_reason\":\"stop\"}]}\n\n", head);
  append(&body, &len, &cap, line, (size_t)n);
  n = snprintf(line, sizeof line,
               "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":"
               "1700000000,\"model\":\"m\",\"choices\":[],\"usage\":{\"prompt_tokens\":5,"
               "\"completion_tokens\":%d,\"total_tokens\":%d}}\n\ndata: [DONE]\n\n",
               chunks, chunks + 5);
  append(&body, &len, &cap, line, (size_t)n);

  Reply r = {NULL, 0};
  size_t rcap = 0;
  n = snprintf(line, sizeof line,
               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: %zu\r\n\r\n", len);
  append(&r.data, &r.len, &rcap, line, (size_t)n);
  append(&r.data, &r.len, &rcap, body, len);
  free(body);
  return r;
}

static Reply stream_reply(int chunks) {
  // The lock is held through the build as well as the lookup, so two threads asking for the same
  // new count don't both build it. Other stream requests that reach this function wait meanwhile.
  pthread_mutex_lock(&cache_lock);
  for (int i = 0; i < stream_cache_used; ++i) {
    if (stream_cache_n[i] == chunks) {
      // Copies only the pointer and length. Cached entries are never replaced or freed, so the
      // bytes stay valid after the unlock and several connections can send from them at once.
      Reply r = stream_cache[i];
      pthread_mutex_unlock(&cache_lock);
      return r;
    }
  }
  Reply r = build_stream(chunks);
  if (stream_cache_used < MAX_CACHED) {
    stream_cache[stream_cache_used] = r;
    stream_cache_n[stream_cache_used++] = chunks;
  }
  pthread_mutex_unlock(&cache_lock);
  return r;
}

typedef struct {
  char substring[256];
  int mode;  // 0 any, 1 json, 2 stream
  Reply reply;
} Route;

#define MAX_ROUTES 32
static Route routes[MAX_ROUTES];
// Stays 0 without a ROUTES file, and serve then skips route matching altogether.
static int route_count;

// Fills the route table in file order, which is also the matching order. It must run before the
// threads start, because they read the table without a lock. A file that can't be opened ends the
// process.
static void load_routes(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) {
    perror(path);
    exit(1);
  }
  char sub[256], mode[16], file[4096];
  // Each width is one below its array's size, leaving room for the terminating NUL. Fields end at
  // white space, so neither a substring nor a file path can contain a space. Reading stops at a
  // full table or at the first entry without three fields.
  while (route_count < MAX_ROUTES && fscanf(f, "%255s %15s %4095s", sub, mode, file) == 3) {
    Route* r = &routes[route_count++];
    snprintf(r->substring, sizeof r->substring, "%s", sub);
    // Any word other than json or stream counts as "any".
    r->mode = strcmp(mode, "json") == 0 ? 1 : strcmp(mode, "stream") == 0 ? 2 : 0;
    FILE* body = fopen(file, "rb");
    if (!body) {
      perror(file);
      exit(1);
    }
    fseek(body, 0, SEEK_END);
    long size = ftell(body);
    fseek(body, 0, SEEK_SET);
    r->reply.data = malloc((size_t)size);
    r->reply.len = fread(r->reply.data, 1, (size_t)size, body);
    fclose(body);
  }
  fclose(f);
}

// State of one connection, used only by the thread that accepted it, so it needs no lock. Input
// collects in a buffer it owns; output is a borrowed pointer plus an offset. out_off == out_len
// means no reply is pending, which also holds for a new, zeroed Conn.
typedef struct {
  int fd;
  char* in;
  size_t in_len, in_cap;
  const char* out;  // points into a canned reply (never freed)
  size_t out_len, out_off;
} Conn;

// Finds the first match ignoring ASCII case, or NULL. Writing the bound as i + m <= n avoids the
// unsigned wrap that n - m would give when the needle is longer than the text.
static const char* find_ci(const char* hay, size_t n, const char* needle) {
  size_t m = strlen(needle);
  for (size_t i = 0; i + m <= n; ++i)
    if (strncasecmp(hay + i, needle, m) == 0) return hay + i;
  return NULL;
}

static int is_stream(const char* body, size_t n) {
  // The closing quote is part of the needle, so a key such as "stream_options" does not match. The
  // 8 added below is the needle's length with both quotes.
  const char* p = find_ci(body, n, "\"stream\"");
  if (!p) return 0;
  p += 8;
  const char* end = body + n;
  while (p < end && (*p == ' ' || *p == ':')) ++p;
  // The length test comes first so that the comparison never reads past the body's end.
  return end - p >= 4 && memcmp(p, "true", 4) == 0;
}

// The canned reply of the first route the request matches, or NULL.
static const Reply* routed(const char* head, size_t head_len, const char* body, size_t body_len) {
  const char* line_end = memmem(head, head_len, "\r\n", 2);
  size_t line_len = line_end ? (size_t)(line_end - head) : head_len;
  // Only the request line is searched, so a header that mentions "stream" has no effect. This
  // covers protocols that choose streaming by the URL rather than in the body.
  int stream = is_stream(body, body_len) || memmem(head, line_len, "stream", 6) != NULL;
  for (int i = 0; i < route_count; ++i) {
    const Route* r = &routes[i];
    if (r->mode == 1 && stream) continue;
    if (r->mode == 2 && !stream) continue;
    if (memmem(head, line_len, r->substring, strlen(r->substring))) return &r->reply;
  }
  return NULL;
}

// Takes the count from wherever the marker stands in the body: a model named "m;chunks=500" gives
// 500, as atoi stops at the closing quote.
static int chunk_count(const char* body, size_t n) {
  const char* p = find_ci(body, n, "chunks=");
  if (!p) return 2000;
  return atoi(p + 7);
}

// Flushes pending output; 0 when done or would block, -1 on error.
static int flush_out(Conn* c) {
  while (c->out_off < c->out_len) {
    ssize_t w = send(c->fd, c->out + c->out_off, c->out_len - c->out_off, MSG_NOSIGNAL);
    // A full socket buffer also returns 0, so callers compare out_off with out_len to learn
    // whether the reply has gone out completely.
    if (w < 0) return errno == EAGAIN ? 0 : -1;
    c->out_off += (size_t)w;
  }
  return 0;
}

// Answers every complete request buffered; -1 to close.
static int serve(Conn* c, int ep) {
  for (;;) {
    // Pipelined requests stay buffered until the current reply is sent; loop calls serve again
    // once it has drained.
    if (c->out_off < c->out_len) return 0;  // one reply in flight at a time
    const char* end = memmem(c->in, c->in_len, "\r\n\r\n", 4);
    if (!end) return 0;
    size_t head_len = (size_t)(end - c->in) + 4;
    size_t body_len = 0;
    const char* cl = find_ci(c->in, head_len, "\r\ncontent-length:");
    // The 17 skips the needle, whose leading line break ties the match to the start of a header
    // line. Without the header the body length is 0.
    if (cl) body_len = strtoul(cl + 17, NULL, 10);
    // Nothing is consumed until the whole body has arrived, so the next call parses the same head
    // again from the start.
    if (c->in_len < head_len + body_len) return 0;
    const char* body = c->in + head_len;
    const Reply* canned = route_count ? routed(c->in, head_len, body, body_len) : NULL;
    if (canned) {
      c->out = canned->data;
      c->out_len = canned->len;
    } else if (is_stream(body, body_len)) {
      Reply r = stream_reply(chunk_count(body, body_len));
      c->out = r.data;
      c->out_len = r.len;
    } else {
      c->out = completion_reply;
      c->out_len = completion_reply_len;
    }
    c->out_off = 0;
    // Moves any following request to the front of the buffer. This must come after the reply is
    // chosen, since body points into this buffer; c->out does not, so the pending reply is
    // unaffected.
    memmove(c->in, c->in + head_len + body_len, c->in_len - head_len - body_len);
    c->in_len -= head_len + body_len;
    if (flush_out(c) < 0) return -1;
    // EPOLLOUT is requested only while bytes remain. Epoll is level-triggered here, so leaving it
    // on for an idle, writable socket would wake the loop without pause.
    struct epoll_event ev = {.events = EPOLLIN | (c->out_off < c->out_len ? EPOLLOUT : 0), .data.ptr = c};
    epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
  }
}

static void close_conn(Conn* c) {
  close(c->fd);
  free(c->in);
  free(c);
}

// Opens a non-blocking loopback listener; port 0 lets the kernel pick one. SO_REUSEPORT has to be
// set before bind on every socket sharing the port, the first included, or the later binds fail.
static int listen_on(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&a, sizeof a) < 0 || listen(s, 1024) < 0) {
    perror("bind/listen");
    exit(1);
  }
  return s;
}

// Runs one thread's event loop; the argument is the listening descriptor itself, cast to a
// pointer. A connection stays with the loop that accepted it.
static void* loop(void* arg) {
  int ls = (int)(long)arg;
  int ep = epoll_create1(0);
  // A NULL pointer marks the listener, as each connection registers its non-null Conn.
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
  struct epoll_event evs[64];
  for (;;) {
    int n = epoll_wait(ep, evs, 64, -1);
    for (int i = 0; i < n; ++i) {
      Conn* c = evs[i].data.ptr;
      if (!c) {
        int fd;
        // Accepts until the queue is empty, which ends the loop only because the listener is
        // non-blocking.
        while ((fd = accept4(ls, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Conn* nc = calloc(1, sizeof *nc);
          nc->fd = fd;
          struct epoll_event e2 = {.events = EPOLLIN, .data.ptr = nc};
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e2);
        }
        continue;
      }
      if (evs[i].events & EPOLLOUT) {
        if (flush_out(c) < 0) {
          close_conn(c);
          // The Conn has just been freed, so the input handling below must not run for it.
          continue;
        }
        if (c->out_off == c->out_len) {
          struct epoll_event e2 = {.events = EPOLLIN, .data.ptr = c};
          epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &e2);
        }
      }
      if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        int closed = 0;
        for (;;) {
          // Keeps at least 16384 bytes free: with a capacity of 65536, holding more than 49152
          // bytes doubles it. As the length passed to recv is never 0, a result of 0 can only mean
          // that the peer closed.
          if (c->in_cap - c->in_len < 16384) {
            c->in_cap = c->in_cap ? c->in_cap * 2 : 65536;
            c->in = realloc(c->in, c->in_cap);
          }
          ssize_t r = recv(c->fd, c->in + c->in_len, c->in_cap - c->in_len, 0);
          if (r > 0) {
            c->in_len += (size_t)r;
            // Acknowledge at once: a client that writes head and body apart (Nagle on) must not
            // wait for a delayed acknowledgement.
            int one = 1;
            setsockopt(c->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            continue;
          }
          if (r == 0 || errno != EAGAIN) closed = 1;
          break;
        }
        if (closed || serve(c, ep) < 0) close_conn(c);
      } else if (c->out_off == c->out_len && serve(c, ep) < 0) {
        close_conn(c);
      }
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  int threads = argc > 1 ? atoi(argv[1]) : 2;
  if (threads < 1) threads = 1;
  if (argc > 2) load_routes(argv[2]);
  char head[256];
  int n = snprintf(head, sizeof head,
                   "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n\r\n",
                   sizeof completion_body - 1);
  completion_reply_len = (size_t)n + sizeof completion_body - 1;
  completion_reply = malloc(completion_reply_len);
  memcpy(completion_reply, head, (size_t)n);
  memcpy(completion_reply + n, completion_body, sizeof completion_body - 1);
  // Builds the default stream before any client connects, so the first request for it doesn't pay
  // for the build.
  stream_reply(2000);

  int first = listen_on(0);
  struct sockaddr_in a;
  socklen_t al = sizeof a;
  getsockname(first, (struct sockaddr*)&a, &al);
  int port = ntohs(a.sin_port);
  pthread_t t;
  // Starts at 1 because the main thread runs the first loop itself. listen_on runs here in the
  // main thread, so every socket is listening before the port is printed.
  for (int i = 1; i < threads; ++i) pthread_create(&t, NULL, loop, (void*)(long)listen_on(port));
  printf("%d\n", port);
  // Output to a pipe is buffered and the loop below never returns, so without the flush a parent
  // process would wait for the port forever.
  fflush(stdout);
  loop((void*)(long)first);
  return 0;
}
