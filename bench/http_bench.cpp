// HTTP transport throughput on loopback: requests per second and time per request of our
// curl-on-Asio client and of the whole-body road (retry loop, logging checks, header building),
// each beside plain libcurl driving the same local server in the same run. Reports figures and
// ratios; it is not a test and asserts nothing.
//
//   bench_http_bench [requests]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime/runtime.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/client.hpp"
#include "provider_utils/http/curl_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qelvo;

// A minimal keep-alive HTTP/1.1 server, one thread per connection, answering every request with
// a small fixed body: fast enough that the clients, not the server, set the pace.
class TinyServer {
 public:
  // Binds to loopback with port 0 left in the zeroed address, so the kernel picks a free port and
  // getsockname reads it back for url(). The accept thread is detached and uses this object, so
  // the server must outlive it; main keeps it on its stack and leaves through std::_Exit.
  TinyServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_fd_, 128);
    std::thread([this] { accept_loop(); }).detach();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat"; }
  // Raised by the accept thread and read from main, hence atomic. A difference between two
  // readings tells how many connections a run opened.
  std::atomic<int> connections{0};

 private:
  void accept_loop() {
    while (true) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections;
      int one = 1;
      // Sends each small reply at once; Nagle's algorithm could otherwise hold it back and add
      // server delay to the figures.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([fd] { serve(fd); }).detach();
    }
  }
  // Works on one connection until the peer closes or a read or write fails. buf carries bytes over
  // between requests, so a read may end in the middle of a head or a body, or take in the start of
  // the next request.
  static void serve(int fd) {
    // Shared read-only by the connection threads. Content-Length must equal the body's size, 16
    // bytes here; change both together, or clients wait for missing bytes or misread the next
    // reply.
    static const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n"
        "{\"id\":\"r\",\"n\":1}";
    std::string buf;
    char chunk[16384];
    while (true) {
      const auto head_end = buf.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      std::size_t body = 0;
      // Leaving out the first letter matches both "Content-Length" and "content-Length". The match
      // counts only inside the head, so the same text in a body is ignored. The search text is 15
      // characters long, so cl + 15 is the first digit; with no match the body length stays 0.
      const auto cl = buf.find("ontent-Length: ");
      if (cl != std::string::npos && cl < head_end)
        body = std::strtoul(buf.c_str() + cl + 15, nullptr, 10);
      // The 4 is the blank line's "\r\n\r\n". With kBody, which is 60 bytes, the request is
      // complete at head_end + 64 bytes.
      while (buf.size() < head_end + 4 + body) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return (void)close(fd);
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      buf.erase(0, head_end + 4 + body);
      if (write(fd, reply.data(), reply.size()) < 0) break;
    }
    close(fd);
  }
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

// Returning the full size tells libcurl that the data was taken; a smaller number would make it
// fail the transfer.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

// CURLOPT_POSTFIELDS keeps the pointer and does not copy, so the body has to outlive the
// transfers; at namespace scope it does.
const std::string kBody = R"({"model":"m","messages":[{"role":"user","content":"hello"}]})";

// Plain libcurl, one easy handle reused (one keep-alive connection), requests one after another.
double plain_curl_sequential(const std::string& url, int n) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  headers = curl_slist_append(headers, "authorization: Bearer sk-test");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_perform(h);  // warm-up: connect
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    curl_easy_perform(h);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // libcurl does not copy the header list either, so it is freed only after the last transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return secs;
}

// Plain libcurl through one multi handle, a fresh easy handle per request (as our client makes
// one per request), one request at a time: isolates what per-request handles cost.
double plain_curl_fresh_handles(const std::string& url, int n) {
  // The multi handle holds the connection cache, so the keep-alive connection survives although
  // each easy handle is destroyed after its request.
  CURLM* m = curl_multi_init();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_multi_add_handle(m, h);
    // Starts at 1 only to enter the loop; curl_multi_perform then sets it to the number of
    // unfinished transfers, 0 once this one is done.
    int running = 1;
    while (running) {
      curl_multi_perform(m, &running);
      if (running) curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(m, h);
    curl_easy_cleanup(h);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_multi_cleanup(m);
  return secs;
}

// Plain libcurl multi, `width` transfers in flight at once, driven by curl_multi_poll.
double plain_curl_parallel(const std::string& url, int n, int width) {
  CURLM* m = curl_multi_init();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  std::vector<CURL*> handles;
  auto start_one = [&](CURL* h) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_multi_add_handle(m, h);
  };
  int started = 0, done = 0;
  const auto start = Clock::now();
  // Starts min(width, n) transfers. The handles vector owns the easy handles until the end, since
  // each is used again for later requests.
  for (int i = 0; i < width && started < n; ++i, ++started) {
    handles.push_back(curl_easy_init());
    start_one(handles.back());
  }
  while (done < n) {
    int running = 0;
    curl_multi_perform(m, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The handle is copied out first because msg is no longer valid after
      // curl_multi_remove_handle. Removing it is also what allows it to be added again for the
      // next request.
      CURL* h = msg->easy_handle;
      curl_multi_remove_handle(m, h);
      ++done;
      // Each completion starts at most one new transfer, so no more than width are in flight. With
      // n = 20 and width = 16, the first 4 completions start the last 4 requests and the other 16
      // only count towards done.
      if (started < n) {
        ++started;
        start_one(h);
      }
    }
    if (done < n) curl_multi_poll(m, nullptr, 0, 100, nullptr);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  for (CURL* h : handles)
    curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  curl_multi_cleanup(m);
  return secs;
}

http::WireRequest wire(const std::string& url) {
  return http::WireRequest{
      .method = "POST",
      .url = url,
      .headers = {{"content-type", "application/json"}, {"authorization", "Bearer sk-test"}},
      .body = kBody};
}

// Client and URL are taken by value so that the coroutine frame owns them across suspensions. The
// body is read to its end before the next request starts, and any failure aborts, as a failed
// request would otherwise count as a fast one.
core::Task<void> client_loop(std::shared_ptr<http::CurlClient> c, std::string url, int n) {
  for (int i = 0; i < n; ++i) {
    auto request = wire(url);
    auto resp = co_await c->send(std::move(request));
    if (!resp) std::abort();
    auto body = co_await resp->read_all();
    if (!body) std::abort();
  }
}

// Counterpart of wire() for the higher-level road: the content type goes with the raw body instead
// of being a header.
http::HttpRequest described(const std::string& url) {
  http::HttpRequest r;
  r.method = http::HttpMethod::Post;
  r.url = url;
  r.headers = {{"Authorization", "Bearer sk-test"}};
  r.body = http::RawBody{kBody, "application/json"};
  return r;
}

// Same shape as client_loop, but the request description is built anew and goes through
// send_request each time, with default retry settings and no client passed in.
core::Task<void> transport_loop(std::string url, int n) {
  for (int i = 0; i < n; ++i) {
    auto call = http::send_request(described(url), core::RetrySettings{},
                                   http::kErrorMessageTypePaths, std::nullopt);
    auto r = co_await std::move(call);
    if (!r) std::abort();
  }
}

// Measures wall time, so f must return only when its work is finished; callers block in block_on,
// io.run() or join.
double timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The ratio is baseline over own time, so above 1 is faster than plain curl. For n = 20000, secs =
// 2 and baseline = 1 it prints 10000 req/s, 100.0 us/req and 0.50.
void report(const char* what, double secs, int n, double baseline) {
  std::printf("%-58s %9.0f req/s %8.1f us/req  ratio to plain curl %.2f\n", what, n / secs,
              secs / n * 1e6, baseline / secs);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  // Comes before the server's and the runtime's threads, because libcurl's global set-up is not
  // thread-safe in every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TinyServer server;
  const std::string url = server.url();

  if (argc > 2 && std::string(argv[2]) == "single") {
    // Diagnostics: only the one-thread loop, for tracing.
    boost::asio::io_context io;
    auto single = *http::CurlClient::create({}, io.get_executor());
    boost::asio::co_spawn(io, client_loop(single, url, n), boost::asio::detached);
    io.run();
    std::_Exit(0);
  }
  auto client = *http::CurlClient::create({}, core::runtime_executor());
  core::block_on(client_loop(client, url, 100));  // warm-up: connect, start the runtime
  core::block_on(transport_loop(url, 100));

  std::printf("sequential requests over one keep-alive connection, %d requests\n", n);
  const double plain = plain_curl_sequential(url, n);
  report("plain libcurl (easy handle reused)", plain, n, plain);
  report("plain libcurl multi, fresh easy handle per request", plain_curl_fresh_handles(url, n), n,
         plain);
  // Taken after the warm-up, so a difference of 0 below means the whole run reused connections
  // that were already open.
  const int before = server.connections.load();
  report("CurlClient::send + read_all (one coroutine)",
         timed([&] { core::block_on(client_loop(client, url, n)); }), n, plain);
  std::printf("  (connections opened: %d)\n", server.connections.load() - before);
  {
    // Declared before the client that uses its executor, so it is destroyed after it.
    boost::asio::io_context io;
    auto single = *http::CurlClient::create({}, io.get_executor());
    boost::asio::co_spawn(io, client_loop(single, url, 100), boost::asio::detached);
    io.run();
    // run() leaves the context stopped once it is out of work; without restart() the timed run()
    // would return at once and measure nothing.
    io.restart();
    report("CurlClient::send + read_all on a one-thread io_context", timed([&] {
             boost::asio::co_spawn(io, client_loop(single, url, n), boost::asio::detached);
             io.run();
           }),
           n, plain);
  }
  report("send_request (whole road, one coroutine)",
         timed([&] { core::block_on(transport_loop(url, n)); }), n, plain);
  // Unlike the line before, every request pays for its own hand-over between the calling thread
  // and the runtime.
  report("send_request, one block_on per call (as Python calls it)", timed([&] {
           for (int i = 0; i < n; ++i)
             core::block_on(transport_loop(url, 1));
         }),
         n, plain);

  const int width = 16;
  std::printf("\n%d requests in flight at once, %d requests\n", width, n);
  // Parallel runs get a baseline of their own, so their ratios compare with libcurl at the same
  // width and not with the sequential figure.
  const double plain_par = plain_curl_parallel(url, n, width);
  report("plain libcurl multi (curl_multi_poll loop)", plain_par, n, plain_par);
  // Each thread blocks on one coroutine, and all share the one client. By default each sends 20000
  // / 16 = 1250 requests.
  report("CurlClient, 16 coroutines", timed([&] {
           std::vector<std::thread> threads;
           for (int t = 0; t < width; ++t)
             threads.emplace_back([&] { core::block_on(client_loop(client, url, n / width)); });
           for (auto& t : threads)
             t.join();
         }),
         n, plain_par);
  report("send_request, 16 coroutines", timed([&] {
           std::vector<std::thread> threads;
           for (int t = 0; t < width; ++t)
             threads.emplace_back([&] { core::block_on(transport_loop(url, n / width)); });
           for (auto& t : threads)
             t.join();
         }),
         n, plain_par);
  // std::_Exit does not flush stdio, so figures still buffered, as when output goes to a pipe,
  // would be lost without this.
  std::fflush(stdout);
  std::_Exit(0);  // the server threads and the runtime are never torn down
}
