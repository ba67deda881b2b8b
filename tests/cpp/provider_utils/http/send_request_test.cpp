// Whole-body requests against the local mock: the retry loop with its back-off, hints, logs and
// exchange records, cancellation, the total deadline and the body-read failures.

#include "provider_utils/http/body.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/recording/memory_recorder.hpp"
#include "core/runtime/runtime.hpp"
#include "log_capture.hpp"
#include "provider_utils/http/retry.hpp"
#include "provider_utils/logging/line_queue.hpp"
#include "testing/mock_server_suite.hpp"

namespace qelvo::http {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Short waits keep the tests quick. `max_retries` does not count the first attempt, so a request
// is sent up to three times.
constexpr core::RetrySettings kFast{.base_delay = 1ms, .max_retries = 2, .backoff_factor = 2};

// Runs `send_request` against the mock server of the suite. Scripts decide the answers for each
// path, and the request counts tell how often the loop really went out.
class SendRequestTest : public testing::MockServerSuite {
 protected:
  // Everything but the URL stays at its default, including the method, which shows up as `get` in
  // the logs.
  static HttpRequest get(std::string_view path) {
    HttpRequest r;
    r.url = server_->url(path);
    return r;
  }
  // Blocks until the request has ended, so exchanges and captured events can be checked as soon as
  // it returns.
  static core::Result<HttpResponse> send(HttpRequest r, core::RetrySettings retry = kFast,
                                         std::optional<core::TimeoutConfiguration> t = {}) {
    return core::block_on(send_request(std::move(r), retry, kErrorMessageTypePaths, t));
  }
  // The reference points into `r`, so the result has to be kept alive while it is used. If `r`
  // holds a success or another kind of error, the test is marked as failed and an empty static
  // object is returned, which lets the remaining checks run without touching a missing error.
  static const core::ApiCallError& api(const core::Result<HttpResponse>& r) {
    static const core::ApiCallError none;
    if (r || !r.error().api_call_error()) {
      ADD_FAILURE() << "expected an API-call error";
      return none;
    }
    return *r.error().api_call_error();
  }
};

TEST_F(SendRequestTest, RetriesA503UntilTheAttemptsAreUsedUp) {
  // One scripted answer serves all three attempts. Its `type` ends up as the provider code and its
  // `message` as the error's message.
  server_->script("/busy", R"([{"status":503,"headers":[["x-request-id","req-9"]],
      "body":"{\"error\":{\"message\":\"busy\",\"type\":\"overloaded\"}}"}])");
  LogCapture logs;
  auto r = send(get("/busy?key=secret"));
  const auto& e = api(r);
  EXPECT_EQ(e.status_code, 503);
  EXPECT_EQ(e.provider_code, "overloaded");
  EXPECT_EQ(e.message, "busy");
  EXPECT_EQ(e.request_id, "req-9");
  EXPECT_TRUE(e.is_retryable);
  EXPECT_EQ(server_->request_count("/busy"), 3u);

  const auto retries = logs.named("retry");
  ASSERT_EQ(retries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(retries[i].level, logging::Level::Warn);
    // Two counts are in use: the event's `attempt` numbers the retries from 1, while the span's
    // `attempt` numbers the tries from 0. After the third try `failed` therefore reports 3
    // attempts inside a span that says 2.
    EXPECT_EQ(retries[i].fields.at("attempt"), std::to_string(i + 1));
    EXPECT_EQ(retries[i].fields.at("max_retries"), "2");
    EXPECT_EQ(retries[i].fields.at("status"), "503");
    EXPECT_EQ(retries[i].fields.at("reason"), "api_call");
    EXPECT_EQ(retries[i].span, "http_request");
  }
  const auto failed = logs.named("failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].fields.at("attempts"), "3");
  EXPECT_EQ(failed[0].fields.at("status"), "503");
  EXPECT_EQ(failed[0].span_fields.at("attempt"), "2");
  EXPECT_EQ(failed[0].span_fields.at("host"), "127.0.0.1");
  for (const auto& req : logs.named("request"))
    EXPECT_EQ(req.fields.at("url").find('?'), std::string::npos) << "logged URLs carry no query";
}

TEST_F(SendRequestTest, NoRetriesMeansOneAttempt) {
  server_->script("/busy", R"([{"status":503,"body":"down"}])");
  LogCapture logs;
  // With no retries allowed the first failure is also the last, so `failed` is logged without any
  // `retry` before it. The body `down` is not JSON, and its plain text becomes the message.
  auto r = send(get("/busy"), {.base_delay = 1ms, .max_retries = 0, .backoff_factor = 2});
  EXPECT_EQ(api(r).message, "down");
  EXPECT_EQ(server_->request_count("/busy"), 1u);
  EXPECT_TRUE(logs.named("retry").empty());
  ASSERT_EQ(logs.named("failed").size(), 1u);
  EXPECT_EQ(logs.named("failed")[0].fields.at("attempts"), "1");
}

TEST_F(SendRequestTest, NotRetryableStatusEndsAtOnceWithoutFailedEvent) {
  server_->script("/bad", R"([{"status":400,"body":"{\"error\":{\"message\":\"no\"}}"}])");
  LogCapture logs;
  // `kFast` would allow two more tries; the count of 1 shows that the status alone ends the loop.
  auto r = send(get("/bad"));
  EXPECT_EQ(api(r).status_code, 400);
  EXPECT_FALSE(api(r).is_retryable);
  EXPECT_EQ(server_->request_count("/bad"), 1u);
  EXPECT_TRUE(logs.named("retry").empty());
  EXPECT_TRUE(logs.named("failed").empty());
}

TEST_F(SendRequestTest, RetriedCallIsRecordedAttemptByAttempt) {
  // The answers are used in order: the 503 for attempt 0, the 200 for attempt 1.
  server_->script("/flaky", R"([
      {"status":503,"headers":[["Set-Cookie","a=1"],["Set-Cookie","b=2"],["X-Trace","t"]],"body":"later"},
      {"status":200,"headers":[["Set-Cookie","c=3"]],"body":"{\"ok\":true}"}])");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  // Query key, Authorization value and cookies are all secrets that the record has to mask, while
  // `anthropic-version` has to stay readable.
  HttpRequest req = get("/flaky?api_key=k1");
  req.method = HttpMethod::Post;
  req.headers = {{"Authorization", "Bearer sk-1"}, {"anthropic-version", "2023-06-01"}};
  req.body = JsonBody{json::Value(json::Object{})};
  // The recorder is shared, because the request is moved away below and the test still needs to
  // read what was written.
  req.recording = core::RecordingContext{"call-1", recorder};
  auto r = send(std::move(req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "{\"ok\":true}");

  auto call = recorder->call("call-1");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->exchanges.size(), 2u);
  const auto& first = call->exchanges[0];
  EXPECT_EQ(first.attempt, 0u);
  EXPECT_TRUE(first.finalized);
  EXPECT_EQ(first.error, "API call error: HTTP 503: later");
  EXPECT_EQ(first.request.method, "post");
  EXPECT_EQ(first.request.body, "{}");
  EXPECT_EQ(first.request.headers[0].second, "[REDACTED]");
  EXPECT_EQ(first.request.headers[1].second, "2023-06-01");
  EXPECT_EQ(first.request.url.find("k1"), std::string::npos) << first.request.url;
  ASSERT_TRUE(first.response);
  EXPECT_EQ(first.response->status, 503);
  EXPECT_EQ(first.response->body, "later");
  // Counting makes sure that the two Set-Cookie lines are still separate entries; without the
  // count the loop would also pass with no cookie recorded at all.
  int cookies = 0;
  for (const auto& [n, v] : first.response->headers)
    if (n == "set-cookie") {
      ++cookies;
      EXPECT_EQ(v, "[REDACTED]");
    }
  EXPECT_EQ(cookies, 2);

  const auto& second = call->exchanges[1];
  EXPECT_EQ(second.attempt, 1u);
  EXPECT_TRUE(second.finalized);
  EXPECT_FALSE(second.error);
  ASSERT_TRUE(second.response);
  EXPECT_EQ(second.response->status, 200);
  EXPECT_EQ(second.response->body, "{\"ok\":true}");
  for (const auto& [n, v] : second.response->headers) {
    if (n == "set-cookie") {
      EXPECT_EQ(v, "[REDACTED]");
    }
  }
  EXPECT_TRUE(call->transport_closed);
  // The close is reported once for the whole call, not once per attempt.
  EXPECT_EQ(call->close_count, 1u);
}

TEST_F(SendRequestTest, RetryHintsDecideTheWait) {
  // A 429 hint under 60 s is obeyed whatever the back-off; a longer one only while shorter than
  // the back-off. The jitter draws below the chosen delay, so `delay_ms` < the bound.
  const auto soon = std::chrono::system_clock::now() + 2s;
  // HTTP dates are in GMT and have no fraction of a second. A date two seconds ahead asks for a
  // wait of up to 2000 ms, hence the bound of 2001 in the table.
  char date[64];
  const std::time_t t = std::chrono::system_clock::to_time_t(soon);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
  struct Case {
    std::string status;
    std::string headers;
    // Exclusive bound for `delay_ms`. A hint of 40 ms allows at most 39; `retry-after` counts in
    // seconds, so 0.03 means 30 ms, and for 0 only a delay of 0 passes.
    std::uint64_t below;
  } cases[] = {
      {"429", R"([["retry-after-ms","40"]])", 40},
      {"429", R"([["retry-after","0"]])", 1},
      {"429", R"([["retry-after","0.03"]])", 30},
      {"429", R"([["retry-after",")" + std::string(date) + R"("]])", 2001},
      {"429", R"([["retry-after-ms","120000"]])", 20},  // too long: the back-off applies
      {"503", R"([["retry-after-ms","5"]])", 20},       // only a 429 carries a hint
  };
  for (const auto& c : cases) {
    server_->reset();
    // The first answer forces a retry and the second one succeeds, so exactly one `retry` event
    // has to appear.
    server_->script("/hint", R"([{"status":)" + c.status + R"(,"headers":)" + c.headers +
                                 R"(},{"body":"ok"}])");
    LogCapture logs;
    auto r = send(get("/hint"), {.base_delay = 20ms, .max_retries = 1, .backoff_factor = 2});
    ASSERT_TRUE(r) << c.headers << ": " << r.error();
    const auto retries = logs.named("retry");
    ASSERT_EQ(retries.size(), 1u) << c.headers;
    EXPECT_LT(std::stoull(retries[0].fields.at("delay_ms")), c.below) << c.headers;
  }
}

TEST_F(SendRequestTest, ErrorBodiesAreCutAt64KiBAndJsonStringsReadAsMessage) {
  server_->script("/huge", R"([{"status":500,"body":"x","repeat":70000}])");
  auto huge = send(get("/huge"), {.base_delay = 0ms, .max_retries = 0, .backoff_factor = 2});
  // The 70000 bytes are cut to 65536 and this note is added after them, so the stored text is
  // longer than 64 KiB by the note's length. The note starts with an ellipsis, three bytes in
  // UTF-8, and gives the full size.
  const std::string note = "\xE2\x80\xA6(truncated, full error body 70000 bytes)";
  ASSERT_TRUE(api(huge).response_body);
  EXPECT_EQ(api(huge).response_body->size(), 65536 + note.size());
  EXPECT_TRUE(api(huge).response_body->ends_with(note));

  // The whole body is one JSON string. Its content without the quotes serves as message and as
  // provider code, while `response_body` keeps the quotes as received.
  server_->script("/str", R"([{"status":502,"body":"\"overloaded\""}])");
  auto str = send(get("/str"), {.base_delay = 0ms, .max_retries = 0, .backoff_factor = 2});
  EXPECT_EQ(api(str).message, "overloaded");
  EXPECT_EQ(api(str).provider_code, "overloaded");
  EXPECT_EQ(api(str).response_body, "\"overloaded\"");
}

TEST_F(SendRequestTest, TransportFailuresAreRetriedWithoutStatus) {
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest req;
  // Relies on nothing listening on port 1 of the loopback address, so that the connection fails
  // before any status exists.
  req.url = "http://127.0.0.1:1/nothing";
  req.recording = core::RecordingContext{"call-t", recorder};
  LogCapture logs;
  auto r = send(std::move(req));
  EXPECT_FALSE(api(r).status_code);
  EXPECT_TRUE(api(r).is_retryable);
  const auto call = recorder->call("call-t");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->exchanges.size(), 3u);
  for (const auto& x : call->exchanges) {
    EXPECT_FALSE(x.response);
    EXPECT_TRUE(x.error && x.error->starts_with("API call error: "));
  }
  // No answer ever arrived here. In the calls that did get a 200 the flag is set, even when
  // reading the body failed afterwards.
  EXPECT_FALSE(call->transport_closed);
  ASSERT_EQ(logs.named("retry").size(), 2u);
  // The log writes 0 for a missing status, whereas the error object leaves `status_code` empty.
  EXPECT_EQ(logs.named("retry")[0].fields.at("status"), "0");
  EXPECT_EQ(logs.named("failed")[0].fields.at("status"), "0");
}

TEST_F(SendRequestTest, InvalidHeaderIsRefusedBeforeSending) {
  server_->script("/h", R"([{"body":"ok"}])");
  HttpRequest req = get("/h");
  // On the wire the line feed would end the header line, so the value has to be refused before
  // anything is sent; the request count of 0 confirms it. The message names the header but not the
  // token.
  req.headers = {{"Authorization", "Bearer x\n"}};
  LogCapture logs;
  auto r = send(std::move(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "invalid argument: invalid header value for Authorization: [REDACTED]");
  EXPECT_EQ(server_->request_count("/h"), 0u);
  // A refused request is logged as `failed`, unlike a 400 answer or an aborted call.
  ASSERT_EQ(logs.named("failed").size(), 1u);
  EXPECT_EQ(logs.named("failed")[0].fields.at("reason"), "invalid_argument");
}

TEST_F(SendRequestTest, FiredSignalAbortsBeforeSendingAndDuringBackoff) {
  server_->script("/a", R"([{"status":503,"body":"x"}])");
  {
    auto recorder = std::make_shared<core::MemoryRecorder>();
    HttpRequest req = get("/a");
    req.abort_signal.emplace();
    req.abort_signal->abort();
    req.recording = core::RecordingContext{"call-a", recorder};
    LogCapture logs;
    // The signal has fired before the call starts. The attempt is still logged and recorded, each
    // once, but nothing goes to the server.
    auto r = send(std::move(req));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(core::CoreErrorKind::Aborted));
    EXPECT_EQ(server_->request_count("/a"), 0u);
    ASSERT_EQ(recorder->call("call-a")->exchanges.size(), 1u);
    EXPECT_EQ(recorder->call("call-a")->exchanges[0].error, "request aborted");
    EXPECT_EQ(logs.named("request").size(), 1u);
    EXPECT_TRUE(logs.named("failed").empty());
  }
  {
    HttpRequest req = get("/a");
    core::AbortSignal signal;
    // Copies of a signal share their state: the request keeps one copy, the thread fires another.
    req.abort_signal = signal;
    // Fired once the first attempt has reached the server, so that it lands in the back-off
    // however long the machine takes to send it (the wait drawn is rarely that short).
    std::thread firer([signal, this] {
      // The time limit keeps `join` from hanging if no request ever arrives; the thread then fires
      // anyway and ends.
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (server_->request_count("/a") == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
      signal.abort();
    });
    const auto start = std::chrono::steady_clock::now();
    // A long back-off (the wait is drawn from up to 60 s): only the signal ends it early.
    auto r = send(std::move(req), {.base_delay = 60s, .max_retries = 3, .backoff_factor = 2});
    // Joined before the first ASSERT: a failing ASSERT leaves the function, and destroying a
    // thread that is still joinable terminates the process.
    firer.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(core::CoreErrorKind::Aborted));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(server_->request_count("/a"), 1u);
  }
}

TEST_F(SendRequestTest, TotalDeadline) {
  server_->script("/slow", R"([{"delay_ms":3000,"body":"late"}])");
  // A total of 0 has run out before it starts. The message carries no duration, and no request is
  // sent.
  auto zero = send(get("/slow"), kFast, core::TimeoutConfiguration{.total_ms = 0});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(), "request timed out: total timeout");
  EXPECT_EQ(server_->request_count("/slow"), 0u);

  const auto start = std::chrono::steady_clock::now();
  // The server would answer after 3000 ms, so an end within 2 s can only come from the deadline.
  // The timeout also ends the loop, as another try would have no time left.
  auto late = send(get("/slow"), kFast, core::TimeoutConfiguration{.total_ms = 300});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "request timed out: total timeout after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  server_->script("/fast", R"([{"body":"ok"}])");
  // Adding this value to the current time must not overflow, since a sum that wrapped round would
  // lie in the past and the call would time out at once.
  auto huge =
      send(get("/fast"), kFast,
           core::TimeoutConfiguration{.total_ms = std::numeric_limits<std::uint64_t>::max()});
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->body, "ok");
}

TEST_F(SendRequestTest, SignalDuringTheBodyReadIsRecordedAsAbortedAfter2xx) {
  // The first chunk comes at once and the second 3 s later, so the signal at 300 ms falls into the
  // body read, after the status has arrived.
  server_->script("/trickle", R"([{"chunks":[{"data":"a"},{"data":"b","delay_ms":3000}]}])");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest req = get("/trickle");
  core::AbortSignal signal;
  req.abort_signal = signal;
  req.recording = core::RecordingContext{"call-b", recorder};
  std::thread firer([signal] {
    std::this_thread::sleep_for(300ms);
    signal.abort();
  });
  auto r = send(std::move(req));
  firer.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(core::CoreErrorKind::Aborted));
  const auto call = recorder->call("call-b");
  ASSERT_EQ(call->exchanges.size(), 1u);
  // Differs from `request aborted`, the text for a signal that fired before sending. The chunk
  // already received is not recorded, so `response` stays empty.
  EXPECT_EQ(call->exchanges[0].error, "aborted after 2xx");
  EXPECT_FALSE(call->exchanges[0].response);
  EXPECT_TRUE(call->transport_closed);
}

TEST_F(SendRequestTest, BrokenSuccessBodyIsARetryableErrorThatIsNotRetried) {
  server_->script("/drop", R"([{"body":"partial","drop_mid_body":true}])");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest req = get("/drop");
  req.recording = core::RecordingContext{"call-d", recorder};
  auto r = send(std::move(req));
  // The error tells the caller that a new try may help, but the loop does not repeat a request
  // whose success status has come in: the count stays at 1 although `kFast` allows two retries.
  // The 200 does not appear in the error either.
  EXPECT_TRUE(api(r).is_retryable);
  EXPECT_FALSE(api(r).status_code);
  EXPECT_EQ(server_->request_count("/drop"), 1u);
  const auto call = recorder->call("call-d");
  ASSERT_EQ(call->exchanges.size(), 1u);
  EXPECT_EQ(call->exchanges[0].error, api(r).message);
  EXPECT_TRUE(call->transport_closed);
}

TEST_F(SendRequestTest, ASuccessBodyPast256MiBFailsNotRetryable) {
  // 1 KiB more than the limit.
  server_->script("/huge", R"([{"body":")" + std::string(1024, 'x') + R"(","repeat":262145}])");
  auto r = send(get("/huge"));
  EXPECT_EQ(api(r).message, "response body larger than 268435456 bytes");
  // A body that breaks off is marked retryable, one that is too large is not.
  EXPECT_FALSE(api(r).is_retryable);
  EXPECT_EQ(server_->request_count("/huge"), 1u);
}

TEST_F(SendRequestTest, InvalidUtf8BodyIsReturnedAsReceivedAndRecordedRepaired) {
  // Base64 is needed because a JSON script in UTF-8 can't hold the raw byte 0xFF.
  server_->script("/bin", R"([{"body_b64":"b2v/aw=="}])");  // "ok\xFFk"
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest req = get("/bin");
  req.recording = core::RecordingContext{"call-u", recorder};
  auto r = send(std::move(req));
  ASSERT_TRUE(r) << r.error();
  // The caller gets the four bytes unchanged. The record replaces the bad byte by the three bytes
  // of U+FFFD and so holds six.
  EXPECT_EQ(r->body, "ok\xFFk");
  EXPECT_EQ(recorder->call("call-u")->exchanges[0].response->body, "ok\xEF\xBF\xBDk");
}

TEST_F(SendRequestTest, DuplicateHeadersGoOutOnce) {
  server_->script("/dup", R"([{"body":"ok"}])");
  HttpRequest req = get("/dup");
  req.method = HttpMethod::Post;
  // Two spellings of one name, of which the later has to win, and a Content-Type that has to give
  // way to the one of the raw body.
  req.headers = {{"Authorization", "Bearer old"},
                 {"authorization", "Bearer new"},
                 {"Content-Type", "text/plain"}};
  req.body = RawBody{"a=1", "application/x-www-form-urlencoded"};
  ASSERT_TRUE(send(std::move(req)));
  std::string seen = server_->requests("/dup");
  // Lower case lets the needles match whatever spelling went out. The cast is required, as
  // `std::tolower` is undefined for negative values, which a plain char can have.
  for (auto& c : seen)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = seen.find(needle); at != std::string::npos; at = seen.find(needle, at + 1))
      ++n;
    return n;
  };
  // The bracket and quotes tie the match to the start of a name and value pair, so the same word
  // inside a value is not counted.
  EXPECT_EQ(count("[\"authorization\""), 1u) << seen;
  EXPECT_EQ(count("bearer new"), 1u);
  EXPECT_EQ(count("[\"content-type\""), 1u);
  EXPECT_EQ(count("application/x-www-form-urlencoded"), 1u);
}

}  // namespace
}  // namespace qelvo::http

namespace qelvo::http {
namespace {

// The real set-up: QELVO_LOG_LEVEL starts logging on the first request, NO_COLOR keeps escape
// sequences out, and the lines go to standard error.
TEST_F(SendRequestTest, EnvironmentStartsPlainLoggingToStandardError) {
  server_->script("/logged", R"([{"status":503,"body":"busy"},{"body":"ok"}])");
  logging::testing::reset_logging_for_tests();
  // Removed so that a value inherited from the caller's environment can't influence the outcome.
  unsetenv("QELVO_LOG");
  setenv("QELVO_LOG_LEVEL", "debug", 1);
  setenv("NO_COLOR", "1", 1);
  char path[] = "/tmp/qelvo-stderr-XXXXXX";
  const int file = mkstemp(path);
  // The descriptor itself is redirected, which catches the output however it is written; `saved`
  // keeps the way back.
  const int saved = dup(2);
  dup2(file, 2);
  auto r = send(get("/logged?api_key=secret"));
  // Lines reach standard error from the log queue's own writer, after the call has returned.
  EXPECT_TRUE(logging::stderr_queue().flush(std::chrono::seconds(10)));
  fflush(stderr);
  // Standard error, the variables and the logging state are all put back before the first ASSERT,
  // because a failing ASSERT returns early and would leave them changed for later tests.
  dup2(saved, 2);
  close(saved);
  close(file);
  unsetenv("QELVO_LOG_LEVEL");
  unsetenv("NO_COLOR");
  logging::testing::reset_logging_for_tests();
  ASSERT_TRUE(r) << r.error();

  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text is already in memory, so the file can go before the checks and is not left behind
  // when one of them fails.
  std::remove(path);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(
      text.find("qelvo_provider_utils::http: request method=get url=" + server_->url("/logged")),
      std::string::npos)
      << text;
  // The span still says 0, the try that has just failed, while the event's own `attempt=1` names
  // the retry to come. The 200 is then logged in a span with `attempt=1`.
  EXPECT_NE(text.find(" WARN http_request{method=get host=127.0.0.1 attempt=0}: "
                      "qelvo_provider_utils::http: retry attempt=1 max_retries=2 status=503"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DEBUG http_request{method=get host=127.0.0.1 attempt=1}: "
                      "qelvo_provider_utils::http: response status=200"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace qelvo::http
