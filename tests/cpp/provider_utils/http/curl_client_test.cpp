// The curl-on-Asio client against the local mock: bodies whole and streamed, back-pressure,
// cancellation, redirects with their credential rules, TLS verification, what a failed exchange
// is called, and the pool of idle connections.

#include "provider_utils/http/curl_client.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <boost/asio/this_coro.hpp>

#include "core/runtime/join.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "testing/fork_child.hpp"
#include "testing/mock_server_suite.hpp"

namespace qelvo::http {
namespace {

using namespace std::chrono_literals;
using testing::MockServer;

class CurlClientTest : public testing::MockServerSuite {
 protected:
  static std::shared_ptr<CurlClient> client(CurlClientConfig config = {}) {
    auto c = CurlClient::create(std::move(config), core::runtime_executor());
    EXPECT_TRUE(c.has_value());
    return *c;
  }
};

struct Fetched {
  std::uint16_t status = 0;
  WireHeaders headers;
  std::string body;
  std::string error;
};

core::Task<Fetched> fetch(std::shared_ptr<CurlClient> c, WireRequest r) {
  Fetched f;
  auto resp = co_await c->send(std::move(r));
  if (!resp) {
    f.error = resp.error();
    co_return f;
  }
  f.status = resp->status();
  f.headers = resp->headers();
  auto body = co_await resp->read_all();
  if (body)
    f.body = *body;
  else
    f.error = body.error();
  co_return f;
}

// Established TCP connections of this process to 127.0.0.1:`port`.
std::size_t open_connections_to(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  std::size_t n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (state == "01" && rem == remote && inodes.contains(inode)) ++n;
  }
  return n;
}

// Header names compare without regard to case (we send them lower-cased).
bool has_header(std::string requests_json, std::string name) {
  for (auto* s : {&requests_json, &name})
    for (auto& c : *s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return requests_json.find("[\"" + name + "\"") != std::string::npos;
}

TEST_F(CurlClientTest, SendsMethodHeadersAndBodyAndReadsTheWholeResponse) {
  server_->script("/echo", R"([{"status":201,"headers":[["X-Request-Id","r-1"]],"body":"done"}])");
  auto f = core::block_on(
      fetch(client(), {.method = "PUT",
                       .url = server_->url("/echo?q=1"),
                       .headers = {{"x-custom", "v"}, {"content-type", "text/plain"}},
                       .body = "payload"}));
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.status, 201);
  EXPECT_EQ(f.body, "done");
  bool found = false;
  for (auto& [n, v] : f.headers)
    if (n == "x-request-id" && v == "r-1") found = true;
  EXPECT_TRUE(found) << "header names are lower-cased";
  const std::string seen = server_->requests("/echo");
  EXPECT_NE(seen.find("\"method\": \"PUT\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"body\": \"payload\""), std::string::npos);
  EXPECT_NE(seen.find("\"query\": \"q=1\""), std::string::npos);
  EXPECT_NE(seen.find("[\"Accept\", \"*/*\"]"), std::string::npos) << "curl's own Accept: " << seen;
  EXPECT_FALSE(has_header(seen, "User-Agent"));
  EXPECT_FALSE(has_header(seen, "Accept-Encoding"));
  EXPECT_FALSE(has_header(seen, "Expect"));
}

// Handles are reset and reused: nothing of one request reaches the next on the same client.
TEST_F(CurlClientTest, ARequestCarriesNothingOfTheOneBefore) {
  server_->script("/first", R"([{"body":"one"}])");
  server_->script("/second", R"([{"delay_ms":600,"body":"two"}])");
  auto c = client();
  auto first = core::block_on(fetch(c, {.method = "PUT",
                                        .url = server_->url("/first"),
                                        .headers = {{"x-custom", "v"}},
                                        .body = "payload",
                                        .timeout = 300ms}));
  ASSERT_EQ(first.body, "one");
  auto second = core::block_on(fetch(c, {.method = "GET", .url = server_->url("/second")}));
  EXPECT_EQ(second.error, "") << "the first request's 300 ms bound stayed behind";
  EXPECT_EQ(second.body, "two");
  const std::string seen = server_->requests("/second");
  EXPECT_NE(seen.find("\"method\": \"GET\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"body\": \"\""), std::string::npos) << seen;
  EXPECT_FALSE(has_header(seen, "x-custom")) << seen;
}

TEST_F(CurlClientTest, PostWithoutContentTypeGetsNoFormDefault) {
  server_->script("/p", R"([{"body":"ok"}])");
  auto f = core::block_on(
      fetch(client(), {.method = "POST", .url = server_->url("/p"), .body = std::string("{}")}));
  ASSERT_EQ(f.error, "");
  EXPECT_FALSE(has_header(server_->requests("/p"), "Content-Type"));
}

TEST_F(CurlClientTest, StreamsChunksAsTheyArrive) {
  server_->script(
      "/s",
      R"([{"chunks":[{"data":"one"},{"data":"two","delay_ms":50},{"data":"three","delay_ms":50}]}])");
  auto run = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<std::string> {
    // (GCC 12 mishandles a braced temporary inside a co_await expression: name it first.)
    WireRequest request{.method = "GET", .url = url};
    auto resp = co_await c->send(std::move(request));
    if (!resp) co_return "error: " + resp.error();
    std::string joined;
    while (true) {
      auto chunk = co_await resp->next_chunk();
      if (!chunk) co_return "error: " + chunk.error();
      if (!*chunk) break;
      joined += "[" + **chunk + "]";
    }
    co_return joined;
  };
  EXPECT_EQ(core::block_on(run(client(), server_->url("/s"))), "[one][two][three]");
}

TEST_F(CurlClientTest, SlowReaderGetsEveryByteOfALargeBody) {
  // 8 MiB against a reader that sleeps: curl must pause rather than buffer without bound.
  server_->script("/big", R"([{"body":"0123456789abcdef","repeat":524288}])");
  auto run = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<std::size_t> {
    WireRequest request{.method = "GET", .url = url};
    auto resp = co_await c->send(std::move(request));
    if (!resp) co_return 0;
    std::size_t total = 0;
    int n = 0;
    while (true) {
      auto chunk = co_await resp->next_chunk();
      if (!chunk || !*chunk) break;
      total += (*chunk)->size();
      if (++n % 64 == 0) co_await core::sleep_for(2ms);
    }
    co_return total;
  };
  EXPECT_EQ(core::block_on(run(client(), server_->url("/big"))), 8u * 1024 * 1024);
}

// A body of many reads, some of them held back while curl is paused, comes byte for byte, in
// chunks and whole.
TEST_F(CurlClientTest, ALongBodyComesExactlyOnceInOrder) {
  std::string body;
  for (int i = 0; body.size() < 300 * 1024; ++i)
    body += std::to_string(i) + ",";
  server_->script("/long", R"([{"body":")" + body + R"("}])");
  auto chunked = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<std::string> {
    WireRequest request{.method = "GET", .url = url};
    auto resp = co_await c->send(std::move(request));
    std::string got;
    if (!resp) co_return "ERR " + resp.error();
    for (;;) {
      auto chunk = co_await resp->next_chunk();
      if (!chunk) co_return "ERR " + chunk.error();
      if (!*chunk) co_return got;
      got += **chunk;
    }
  };
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(core::block_on(chunked(c, server_->url("/long"))), body);
    const Fetched whole = core::block_on(fetch(c, {.method = "GET", .url = server_->url("/long")}));
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.body, body);
  }
}

TEST_F(CurlClientTest, ConnectionDroppedMidBodyIsAReadFailure) {
  server_->script("/drop", R"([{"body":"partial","drop_mid_body":true}])");
  auto f = core::block_on(fetch(client(), {.method = "GET", .url = server_->url("/drop")}));
  EXPECT_EQ(f.status, 200);
  EXPECT_NE(f.error, "");
}

TEST_F(CurlClientTest, NothingListeningIsASendFailure) {
  auto f = core::block_on(fetch(client(), {.method = "GET", .url = "http://127.0.0.1:1/x"}));
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.error, "");
}

TEST_F(CurlClientTest, CancelledSendEndsPromptlyAndGivesTheExchangeUp) {
  server_->script("/slow", R"([{"delay_ms":5000,"body":"late"}])");
  core::AbortSignal signal;
  auto run = [](std::shared_ptr<CurlClient> c, std::string url,
                core::AbortSignal s) -> core::Task<core::Result<int>> {
    auto op = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<core::Result<int>> {
      WireRequest request{.method = "GET", .url = url};
      auto resp = co_await c->send(std::move(request));
      co_return resp ? resp->status() : 0;
    };
    co_return co_await core::race_abort(s, op(c, url));
  };
  std::thread firer([signal] {
    std::this_thread::sleep_for(100ms);
    signal.abort();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = core::block_on(run(client(), server_->url("/slow"), signal));
  firer.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(core::CoreErrorKind::Aborted));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(CurlClientTest, FollowsRedirectsUpToTheLimit) {
  // /r0 -> /r1 -> ... -> /r10 -> /end: ten redirects are followed, an eleventh is refused.
  for (int i = 0; i < 11; ++i) {
    const std::string next = i == 10 ? "/end" : "/r" + std::to_string(i + 1);
    server_->script("/r" + std::to_string(i), R"([{"redirect":")" + next + R"("}])");
  }
  server_->script("/end", R"([{"body":"arrived"}])");
  auto ok = core::block_on(fetch(client(), {.method = "GET", .url = server_->url("/r1")}));
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.body, "arrived");
  auto too_many = core::block_on(fetch(client(), {.method = "GET", .url = server_->url("/r0")}));
  EXPECT_EQ(too_many.status, 0);
  EXPECT_NE(too_many.error.find("too many redirects"), std::string::npos) << too_many.error;
}

TEST_F(CurlClientTest, RedirectRulesForMethodAndCredentials) {
  MockServer other;  // another origin (another port)
  other.script("/land", R"([{"body":"there"}])");
  server_->script("/land", R"([{"body":"here"}])");
  server_->script("/same", R"([{"status":307,"redirect":"/land"}])");
  server_->script("/cross", R"([{"status":303,"redirect":")" + other.url("/land") + R"("}])");
  const WireHeaders creds = {{"authorization", "Bearer s"}, {"x-api-key", "k"},
                             {"x-goog-api-key", "g"},       {"cookie", "c=1"},
                             {"x-session-token", "t"},      {"anthropic-version", "2023"}};

  auto same = core::block_on(fetch(
      client(), {.method = "POST", .url = server_->url("/same"), .headers = creds, .body = "b"}));
  EXPECT_EQ(same.body, "here");
  const std::string kept = server_->requests("/land");
  EXPECT_NE(kept.find("\"method\": \"POST\""), std::string::npos) << "307 keeps the method";
  EXPECT_NE(kept.find("\"body\": \"b\""), std::string::npos);
  EXPECT_TRUE(has_header(kept, "Authorization"));

  auto cross = core::block_on(fetch(
      client(), {.method = "POST", .url = server_->url("/cross"), .headers = creds, .body = "b"}));
  EXPECT_EQ(cross.body, "there");
  const std::string moved = other.requests("/land");
  EXPECT_NE(moved.find("\"method\": \"GET\""), std::string::npos) << "303 turns into GET";
  for (auto name : {"Authorization", "X-Api-Key", "X-Goog-Api-Key", "Cookie", "X-Session-Token"})
    EXPECT_FALSE(has_header(moved, name)) << name << " reached another origin: " << moved;
  EXPECT_TRUE(has_header(moved, "Anthropic-Version"));
}

TEST_F(CurlClientTest, TlsPeerIsVerifiedAgainstTheEmbeddedRoots) {
  const auto& cert = testing::test_certificate();
  MockServer tls(cert.cert_path, cert.key_path);
  tls.script("/t", R"([{"body":"secure"}])");
  auto trusted = core::block_on(
      fetch(client({.ca_bundle_pem = cert.cert_pem}), {.method = "GET", .url = tls.url("/t")}));
  EXPECT_EQ(trusted.error, "");
  EXPECT_EQ(trusted.body, "secure");

  // Clients on the embedded bundle share its parsed anchors; a bundle of another client's own
  // never joins them.
  for (int i = 0; i < 2; ++i) {
    auto refused = core::block_on(fetch(client(), {.method = "GET", .url = tls.url("/t")}));
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.error, "");
  }
  EXPECT_EQ(tls.request_count("/t"), 1u);
}

TEST_F(CurlClientTest, HttpsNeverRedirectsToPlainHttp) {
  const auto& cert = testing::test_certificate();
  MockServer tls(cert.cert_path, cert.key_path);
  server_->script("/plain", R"([{"body":"plain"}])");
  tls.script("/down", R"([{"redirect":")" + server_->url("/plain") + R"("}])");
  auto f = core::block_on(
      fetch(client({.ca_bundle_pem = cert.cert_pem}), {.method = "GET", .url = tls.url("/down")}));
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.error.find("https to http"), std::string::npos) << f.error;
  EXPECT_EQ(server_->request_count("/plain"), 0u);
}

TEST_F(CurlClientTest, RequestTimeoutBoundsTheAttempt) {
  server_->script("/late", R"([{"delay_ms":3000,"body":"late"}])");
  const auto start = std::chrono::steady_clock::now();
  auto f = core::block_on(
      fetch(client({.request_timeout = 300ms}), {.method = "GET", .url = server_->url("/late")}));
  EXPECT_NE(f.error, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(CurlClientTest, AHeadOnlyTimeoutCutsTheWaitForTheHeadButNotTheBody) {
  server_->script("/silent", R"([{"delay_ms":3000,"body":"late"}])");
  server_->script("/slow-body",
                  R"([{"chunks":[{"data":"a","delay_ms":400},{"data":"b","delay_ms":400}]}])");
  auto c = client({.request_timeout = 300ms, .timeout_ends_at_head = true});
  const auto start = std::chrono::steady_clock::now();
  auto silent =
      core::block_on(fetch(c, {.method = "POST", .url = server_->url("/silent"), .body = "{}"}));
  EXPECT_EQ(silent.error, "no response head within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  auto slow = core::block_on(fetch(c, {.method = "GET", .url = server_->url("/slow-body")}));
  EXPECT_EQ(slow.error, "");
  EXPECT_EQ(slow.body, "ab");
  // A request's own bound replaces the client's, for the head too.
  auto longer =
      core::block_on(fetch(c, {.method = "GET", .url = server_->url("/slow-body"), .timeout = 5s}));
  EXPECT_EQ(longer.body, "ab");
}

// The head-only view of a client sends on the client's own connections, with its own bound.
TEST_F(CurlClientTest, AHeadOnlyViewSharesTheClientsConnections) {
  server_->script("/silent", R"([{"delay_ms":3000,"body":"late"}])");
  server_->script("/x", R"([{"body":"x"}])");
  auto c = client({.request_timeout = 300ms});
  auto view = c->ending_timeout_at_head();
  EXPECT_FALSE(c->timeout_ends_at_head());
  EXPECT_TRUE(view->timeout_ends_at_head());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(core::block_on(fetch(c, {.method = "GET", .url = server_->url("/x")})).body, "x");
    EXPECT_EQ(core::block_on(fetch(view, {.method = "GET", .url = server_->url("/x")})).body, "x");
  }
  EXPECT_EQ(open_connections_to(server_->port()), 1u);
  auto silent = core::block_on(fetch(view, {.method = "GET", .url = server_->url("/silent")}));
  EXPECT_EQ(silent.error, "no response head within 300 ms");
}

TEST_F(CurlClientTest, AReusedConnectionThatDiesIsNotSentOnAgainBehindTheCaller) {
  auto c = client();
  for (std::string method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    server_->reset();
    server_->script("/first", R"([{"body":"one"}])");
    server_->script("/again", R"([{"close":true},{"body":"two"}])");
    std::optional<std::string> body;
    if (method == "POST") body = R"({"n":1})";
    // The first request leaves a kept-alive connection, which the second reuses.
    EXPECT_EQ(core::block_on(fetch(c, {.method = "GET", .url = server_->url("/first")})).body,
              "one");
    auto died =
        core::block_on(fetch(c, {.method = method, .url = server_->url("/again"), .body = body}));
    EXPECT_EQ(died.error, "the server closed a reused connection without answering");
    EXPECT_EQ(server_->request_count("/again"), 1u) << "only the caller may send it again";
    auto next =
        core::block_on(fetch(c, {.method = method, .url = server_->url("/again"), .body = body}));
    EXPECT_EQ(next.body, "two");
  }
}

TEST_F(CurlClientTest, FailuresBeforeTheHeadSayWhatHappened) {
  const std::string huge(200 * 1024, 'h');
  server_->script("/big-head", R"([{"headers":[["X-Huge",")" + huge + R"("]],"body":"x"}])");
  auto big = core::block_on(fetch(client(), {.method = "GET", .url = server_->url("/big-head")}));
  EXPECT_EQ(big.error, "response headers too large");

  // A proxy nobody listens on is named (without its password), for either scheme.
  const ProxyRoute dead{.url = "http://user:secret@127.0.0.1:1"};
  auto c = client({.http_proxy = dead, .https_proxy = dead});
  for (std::string url : {server_->url("/x"), std::string("https://127.0.0.1:1/x")}) {
    auto f = core::block_on(fetch(c, {.method = "GET", .url = url}));
    EXPECT_TRUE(f.error.starts_with("proxy http://***@127.0.0.1:1/: ")) << f.error;
    EXPECT_EQ(f.error.find("secret"), std::string::npos) << f.error;
  }
  // Without a proxy the origin is what failed.
  auto direct = core::block_on(fetch(client(), {.method = "GET", .url = "http://127.0.0.1:1/x"}));
  EXPECT_FALSE(direct.error.starts_with("proxy")) << direct.error;
}

TEST_F(CurlClientTest, AWholeBodyPastTheLimitIsGivenUp) {
  server_->script("/sized", R"([{"body":"0123456789","repeat":100000}])");  // 1000000 bytes
  auto read = [](std::shared_ptr<CurlClient> c, std::string url,
                 std::size_t limit) -> core::Task<std::pair<std::string, bool>> {
    WireRequest request{.method = "GET", .url = url};
    auto resp = co_await c->send(std::move(request));
    if (!resp) co_return std::pair(resp.error(), false);
    auto body = co_await resp->read_all(limit);
    co_return std::pair(body ? std::to_string(body->size()) : body.error(), resp->body_too_large());
  };
  auto c = client();
  for (std::size_t limit : {std::size_t{1000000}, std::size_t{999999}, std::size_t{1000}}) {
    SCOPED_TRACE(limit);
    server_->script("/sized", R"([{"body":"0123456789","repeat":100000}])");
    auto [text, too_large] = core::block_on(read(c, server_->url("/sized"), limit));
    if (limit == 1000000) {
      EXPECT_EQ(text, "1000000");
      EXPECT_FALSE(too_large);
    } else {
      EXPECT_EQ(text, "response body larger than " + std::to_string(limit) + " bytes");
      EXPECT_TRUE(too_large);
    }
  }
}

// A thread's blocking calls use connections of that thread: eight requests at once from one call
// keep at most the per-host number idle, and those close once idle for too long although the
// thread makes no further call.
TEST_F(CurlClientTest, IdleConnectionsAreCappedPerHostAndClosedOnceIdleTooLong) {
  server_->script("/burst", R"([{"delay_ms":300,"body":"x"}])");
  auto c = client({.max_idle_per_host = 3, .idle_timeout = 1s});
  auto one = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<void> {
    WireRequest request{.method = "GET", .url = url};
    (void)co_await fetch(c, std::move(request));
  };
  std::vector<core::Task<void>> burst;
  for (int i = 0; i < 8; ++i)
    burst.push_back(one(c, server_->url("/burst")));
  core::block_on(core::join_all(std::move(burst)));
  EXPECT_EQ(server_->request_count("/burst"), 8u);
  EXPECT_LE(open_connections_to(server_->port()), 3u);
  EXPECT_GE(open_connections_to(server_->port()), 1u) << "a few are kept for reuse";
  // Idle for longer than a second (curl counts whole seconds): closed without further traffic.
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  while (open_connections_to(server_->port()) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(open_connections_to(server_->port()), 0u);
  // The client still works afterwards.
  EXPECT_EQ(core::block_on(fetch(c, {.method = "GET", .url = server_->url("/burst")})).body, "x");
}

// An idle connection stays watched until curl closes it; a new one, which may get the closed
// one's descriptor number, must be watched afresh (a stale watch would never wake).
TEST_F(CurlClientTest, ConnectionsClosedAfterEachResponseAreReplacedCleanly) {
  server_->script("/once", R"([{"headers":[["Connection","close"]],"body":"x"}])");
  server_->script("/kept", R"([{"delay_ms":20,"body":"k"}])");
  auto c = client();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const char* path = i % 3 == 2 ? "/kept" : "/once";
    auto got =
        core::block_on(fetch(c, {.method = "GET", .url = server_->url(path), .timeout = 5s}));
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.body, i % 3 == 2 ? "k" : "x");
  }
}

// Tasks on the runtime's workers share the client's own connections, under the same limits;
// a thread's connections are closed when the thread ends.
TEST_F(CurlClientTest, WorkersShareConnectionsAndAThreadsOwnCloseWithIt) {
  server_->script("/burst", R"([{"delay_ms":300,"body":"x"}])");
  auto c = client({.max_idle_per_host = 3, .idle_timeout = 30s});
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i)
    core::spawn([](std::shared_ptr<CurlClient> c, std::string url,
                   std::atomic<int>& n) -> core::Task<void> {
      WireRequest request{.method = "GET", .url = std::move(url)};
      (void)co_await fetch(c, std::move(request));
      ++n;
    }(c, server_->url("/burst"), done));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (done.load() < 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done.load(), 8);
  // Connections past the limit close as their transfers end, the last ones just after.
  const auto settled = std::chrono::steady_clock::now() + 2s;
  while (open_connections_to(server_->port()) > 3 && std::chrono::steady_clock::now() < settled)
    std::this_thread::sleep_for(10ms);
  const std::size_t kept = open_connections_to(server_->port());
  EXPECT_LE(kept, 3u);
  EXPECT_GE(kept, 1u);
  std::thread caller([&] {
    EXPECT_EQ(core::block_on(fetch(c, {.method = "GET", .url = server_->url("/burst")})).body, "x");
    EXPECT_EQ(open_connections_to(server_->port()), kept + 1);
  });
  caller.join();
  EXPECT_EQ(open_connections_to(server_->port()), kept);
}

TEST_F(CurlClientTest, ManyConcurrentRequestsShareTheClient) {
  server_->script("/c", R"([{"body":"x"}])");
  auto c = client();
  auto many = [](std::shared_ptr<CurlClient> c, std::string url) -> core::Task<int> {
    int ok = 0;
    for (int i = 0; i < 50; ++i) {
      WireRequest request{.method = "GET", .url = url};
      auto f = co_await fetch(c, std::move(request));
      if (f.body == "x") ++ok;
    }
    co_return ok;
  };
  std::vector<std::thread> threads;
  std::atomic<int> total = 0;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] { total += core::block_on(many(c, server_->url("/c"))); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(total.load(), 200);
}

// Threads making HTTPS calls without a pause while the parent forks: each call a new TLS set-up
// and certificate check (every connection closed after its answer; the untrusted ones checked
// against the embedded roots every client shares, and refused). Each child makes both calls of
// its own at once and never waits for a TLS lock that a parent thread held.
TEST_F(CurlClientTest, ChildrenOfThreadsSettingUpTlsMakeTheirOwnTlsCalls) {
  if (!qelvo::testing::kForkSafeAllocator)
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  if (!qelvo::testing::kChildMayStartThreads)
    GTEST_SKIP() << "each child starts the threads of its own clients";
  const auto& cert = testing::test_certificate();
  MockServer tls(cert.cert_path, cert.key_path);
  tls.script("/f", R"([{"body":"secure","headers":[["Connection","close"]]}])");
  const auto trusted = client({.ca_bundle_pem = cert.cert_pem});
  const auto untrusted = client();
  const auto call = [&](const std::shared_ptr<CurlClient>& c) {
    return core::block_on(fetch(c, {.method = "GET", .url = tls.url("/f")}));
  };
  constexpr int kForks = 150;
  const int well = qelvo::testing::children_of_busy_threads_ending_well(
      6, [&](int thread) { (void)call(thread % 2 == 0 ? trusted : untrusted); },
      [&] {
        return call(client({.ca_bundle_pem = cert.cert_pem})).body == "secure" &&
               !call(client()).error.empty();
      },
      kForks);
  EXPECT_EQ(well, kForks);
}

}  // namespace
}  // namespace qelvo::http
