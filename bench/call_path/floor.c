// The floor of the call-path benchmark: libcurl's easy interface with one reused handle, doing
// nothing with the reply but receive it. Prints one JSON object of figures.
//
//   floor PORT calls N [BODY]     plain POSTs: calls/s, median latency, CPU and switches per call;
//                                 BODY names a file whose bytes are sent in place of the small body
//   floor PORT stream CHUNKS R    R streams of CHUNKS chunks: best chunks/s, median first-chunk time
//
// Each stream comes right after thirty plain POSTs, as in the Python clients: on a virtual machine
// the round trips after some milliseconds without one are slower, so every client's first chunk
// is taken on a connection just as busy, whatever time it took to read the stream before.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

typedef struct {
  size_t events;
  double first;  // time the first content event arrived, 0 before
  int seen_role;
} StreamCount;

static size_t discard(char* p, size_t s, size_t n, void* u) {
  (void)p;
  (void)u;
  return s * n;
}

// Counts events ("\n\n" ends one); the first event is the role chunk, the second the first text.
static size_t count_events(char* p, size_t s, size_t n, void* u) {
  StreamCount* c = u;
  size_t len = s * n;
  for (size_t i = 0; i + 1 < len; ++i) {
    if (p[i] == '\n' && p[i + 1] == '\n') {
      ++c->events;
      if (c->events == 2 && c->first == 0) c->first = now();
    }
  }
  return len;
}

// The whole file as a NUL-terminated string (a request body is JSON text, which holds no NUL).
static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = malloc((size_t)size + 1);
  if (data != NULL && fread(data, 1, (size_t)size, f) != (size_t)size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  if (data != NULL) data[size] = '\0';
  return data;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  char url[128];
  snprintf(url, sizeof url, "http://127.0.0.1:%s/v1/chat/completions", argv[1]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  struct curl_slist* headers = NULL;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);

  const char* call_body = "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";
  if (strcmp(argv[2], "calls") == 0) {
    int n = atoi(argv[3]);
    char* file_body = argc > 4 ? read_file(argv[4]) : NULL;
    if (argc > 4 && file_body == NULL) return 1;
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, file_body != NULL ? file_body : call_body);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    for (int i = 0; i < 200; ++i) curl_easy_perform(h);
    double* lat = malloc(sizeof(double) * (size_t)n);
    struct rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    double t0 = now();
    for (int i = 0; i < n; ++i) {
      double t = now();
      if (curl_easy_perform(h) != CURLE_OK) return 1;
      lat[i] = now() - t;
    }
    double elapsed = now() - t0;
    getrusage(RUSAGE_SELF, &r1);
    qsort(lat, (size_t)n, sizeof(double), cmp);
    double cpu = (double)(r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) +
                 (double)(r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) * 1e-6 +
                 (double)(r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                 (double)(r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) * 1e-6;
    long cs = (r1.ru_nvcsw - r0.ru_nvcsw) + (r1.ru_nivcsw - r0.ru_nivcsw);
    printf("{\"rate\": %.1f, \"latency_us\": %.2f, \"cpu_us\": %.2f, \"switches\": %.3f}\n",
           n / elapsed, lat[n / 2] * 1e6, cpu / n * 1e6, (double)cs / n);
    free(file_body);
  } else {
    int chunks = atoi(argv[3]);
    int rounds = argc > 4 ? atoi(argv[4]) : 5;
    char body[256];
    snprintf(body, sizeof body,
             "{\"model\":\"m;chunks=%d\",\"stream\":true,\"messages\":[{\"role\":\"user\","
             "\"content\":\"hi\"}]}",
             chunks);
    double best = 0;
    double* first = malloc(sizeof(double) * (size_t)rounds);
    for (int i = 0; i < rounds + 3; ++i) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, call_body);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      for (int k = 0; k < 30; ++k)
        if (curl_easy_perform(h) != CURLE_OK) return 1;
      StreamCount c = {0, 0, 0};
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count_events);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
      double t = now();
      if (curl_easy_perform(h) != CURLE_OK) return 1;
      double elapsed = now() - t;
      if (i < 3) continue;  // warm-up
      double rate = (double)chunks / elapsed;
      if (rate > best) best = rate;
      first[i - 3] = c.first - t;
    }
    qsort(first, (size_t)rounds, sizeof(double), cmp);
    printf("{\"chunks_per_s\": %.1f, \"first_chunk_us\": %.2f}\n", best, first[rounds / 2] * 1e6);
  }
  curl_easy_cleanup(h);
  return 0;
}
