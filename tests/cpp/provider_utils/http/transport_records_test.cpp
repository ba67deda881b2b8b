// What the transport leaves behind for a retried call against the local mock:
// the log lines a user sees with QELVO_LOG_LEVEL=debug and NO_COLOR=1, and the
// exchanges the recorder receives.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/recording/memory_recorder.hpp"
#include "core/runtime/runtime.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/logging/line_queue.hpp"
#include "provider_utils/logging/setup.hpp"
#include "testing/mock_server_suite.hpp"

namespace qelvo::http {
namespace {

// Sends calls through the retrying transport and looks at two traces of them: lines on standard
// error and exchanges in a recorder. Logging is state of the whole process, so it is reset around
// each test.
class TransportRecords : public testing::MockServerSuite {
 protected:
  void SetUp() override {
    MockServerSuite::SetUp();
    logging::testing::reset_logging_for_tests();
  }
  // Clears the environment as well as the logging state, or a later test in this process would
  // start with debug logging switched on.
  void TearDown() override {
    logging::testing::reset_logging_for_tests();
    unsetenv("QELVO_LOG_LEVEL");
    unsetenv("NO_COLOR");
  }

  // 503 twice (with a cookie and a request id), then 200.
  void script_flaky(std::string_view path) {
    // The first error body is JSON with a message inside, the second is plain text, so both ways
    // of finding an error message are used in one call.
    server_->script(path, R"([
      {"status":503,"headers":[["Set-Cookie","s=1"],["x-request-id","r-0"]],"body":"{\"error\":{\"message\":\"busy\",\"type\":\"overloaded\"}}"},
      {"status":503,"headers":[["Set-Cookie","s=2"]],"body":"busy again"},
      {"status":200,"body":"ok"}])");
  }

  // Runs the call to its end, retries included. `max_retries` counts the attempts after the first,
  // so 2 means up to three requests; a factor of 1 keeps the one-millisecond wait from growing.
  static core::Result<HttpResponse> send(HttpRequest request, std::uint32_t max_retries) {
    const core::RetrySettings retry{std::chrono::milliseconds(1), max_retries, 1};
    return core::block_on(send_request(std::move(request), retry, kErrorMessageTypePaths));
  }
};

TEST_F(TransportRecords, DebugLinesOfARetriedCallArePlainAndHideTheQuery) {
  script_flaky("/v1/chat");
  // The environment is set before logging is initialised, so that the level and the plain format
  // apply to this call.
  setenv("QELVO_LOG_LEVEL", "debug", 1);
  setenv("NO_COLOR", "1", 1);
  logging::auto_init_logging();

  HttpRequest request;
  request.method = HttpMethod::Post;
  // One secret goes into the query and another into a header; the captured output is searched for
  // both.
  request.url = server_->url("/v1/chat") + "?key=query-secret";
  request.headers = {{"Authorization", "Bearer sk-secret"}};
  // Serialised as a JSON string, quotes included, which makes the four bytes that body_size=4
  // expects below.
  request.body = JsonBody{json::Value("hi")};

  ::testing::internal::CaptureStderr();
  const auto result = send(request, 2);
  // Lines reach standard error from the log queue's own writer, after the call has returned.
  ASSERT_TRUE(logging::stderr_queue().flush(std::chrono::seconds(10)));
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->body, "ok");

  // With NO_COLOR set no escape character may appear, so no colour codes get into the lines.
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find("query-secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("sk-secret"), std::string::npos) << out;
  const std::string base = server_->url("/v1/chat");
  // Attempts count from zero. The url is expected to end at the path: the body size follows it
  // directly, with the query left out.
  EXPECT_NE(out.find("DEBUG http_request{method=post host=127.0.0.1 attempt=0}: "
                     "qelvo_provider_utils::http: request method=post url=" +
                     base + " body_size=4 header_count=1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("qelvo_provider_utils::http: response status=503 latency_ms="),
            std::string::npos);
  // The retry line is logged within the failed attempt, so its prefix says attempt=0 while its own
  // field names the coming attempt, 1.
  EXPECT_NE(out.find(" WARN http_request{method=post host=127.0.0.1 attempt=0}: "
                     "qelvo_provider_utils::http: retry attempt=1 max_retries=2 "
                     "status=503"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("attempt=2}: qelvo_provider_utils::http: response status=200"),
            std::string::npos)
      << out;
  // Every line is one event with the time stamp first.
  std::size_t lines = 0;
  // Each step starts just past a newline; after the last one `pos` equals the size and the loop
  // ends.
  for (std::size_t pos = 0; pos < out.size(); pos = out.find('\n', pos) + 1) {
    // A date, a "T" and a time with microseconds take 26 characters (10 + 1 + 15), so the "Z" that
    // closes the stamp is at index 26.
    EXPECT_EQ(out.compare(pos + 26, 1, "Z"), 0) << out.substr(pos, 40);
    ++lines;
  }
  EXPECT_GE(lines, 7u);  // 3 × (request, response) + 2 retries
}

TEST_F(TransportRecords, FailedAttemptsAreRecordedWithRedactedHeaders) {
  script_flaky("/v1/rec");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest request;
  request.method = HttpMethod::Post;
  // One query parameter is secret and the other harmless, to show that redaction picks by name and
  // does not drop the whole query.
  request.url = server_->url("/v1/rec") + "?key=query-secret&alt=sse";
  request.headers = {{"x-api-key", "sk-secret"}, {"anthropic-version", "2023-06-01"}};
  request.body = JsonBody{json::Value(json::Object())};
  request.recording = core::RecordingContext{"call-7", recorder};

  const auto result = send(request, 2);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(server_->request_count("/v1/rec"), 3u);

  const auto call = recorder->call("call-7");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->exchanges.size(), 3u);
  // The call succeeded in the end, so the recorder was told that no more exchanges follow; a call
  // whose attempts all fail gets no such notice.
  EXPECT_TRUE(call->transport_closed);
  // Only the two failed attempts; the successful third is checked on its own further down.
  for (std::uint32_t i = 0; i < 2; ++i) {
    const core::HttpExchange& e = call->exchanges[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.attempt, i);
    EXPECT_TRUE(e.finalized);
    EXPECT_EQ(e.request.method, "post");
    // Just the value of "key" is replaced. Its name, the order of the parameters and "alt=sse"
    // stay readable.
    EXPECT_EQ(e.request.url, server_->url("/v1/rec") + "?key=[REDACTED]&alt=sse");
    EXPECT_EQ(e.request.headers, (core::HeaderPairs{{"x-api-key", "[REDACTED]"},
                                                    {"anthropic-version", "2023-06-01"}}));
    EXPECT_EQ(e.request.body, "{}");
    ASSERT_TRUE(e.response);
    EXPECT_EQ(e.response->status, 503);
    // Without this flag the loop would also pass if the recorded response had no cookie header at
    // all.
    bool cookie_seen = false;
    for (const auto& [name, value] : e.response->headers) {
      if (name == "set-cookie") {
        cookie_seen = true;
        EXPECT_EQ(value, "[REDACTED]");
      }
    }
    EXPECT_TRUE(cookie_seen);
  }
  // For the JSON body the message is taken from error.message, while the plain second body is used
  // whole: "busy again". The recorded body stays as the server sent it in either case.
  EXPECT_EQ(call->exchanges[0].error, "API call error: HTTP 503: busy");
  EXPECT_EQ(call->exchanges[0].response->body,
            R"({"error":{"message":"busy","type":"overloaded"}})");
  EXPECT_EQ(call->exchanges[1].error, "API call error: HTTP 503: busy again");
  const core::HttpExchange& success = call->exchanges[2];
  EXPECT_EQ(success.attempt, 2u);
  EXPECT_TRUE(success.finalized);
  EXPECT_FALSE(success.error);
  ASSERT_TRUE(success.response);
  EXPECT_EQ(success.response->status, 200);
  EXPECT_EQ(success.response->body, "ok");
  // Redaction does not depend on failure: the key in the first header is hidden in the successful
  // exchange too.
  EXPECT_EQ(success.request.headers[0].second, "[REDACTED]");
}

TEST_F(TransportRecords, GivingUpAfterThreeAttemptsRecordsEachAndNoClose) {
  // The script holds a single answer, which serves all three attempts.
  server_->script("/v1/down",
                  R"([{"status":503,"headers":[["x-request-id","r-9"]],"body":"down"}])");
  auto recorder = std::make_shared<core::MemoryRecorder>();
  HttpRequest request;
  request.url = server_->url("/v1/down");
  request.recording = core::RecordingContext{"call-8", recorder};
  const auto result = send(request, 2);
  ASSERT_FALSE(result.has_value());
  const core::ApiCallError* api = result.error().api_call_error();
  ASSERT_NE(api, nullptr);
  // Once the retries are used up, the caller gets the HTTP error itself, with its status and
  // request id. It is still marked retryable, because that describes the kind of failure and not
  // whether attempts are left.
  EXPECT_EQ(api->status_code, 503);
  EXPECT_EQ(api->request_id, "r-9");
  EXPECT_TRUE(api->is_retryable);
  EXPECT_EQ(server_->request_count("/v1/down"), 3u);
  const auto call = recorder->call("call-8");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->exchanges.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(call->exchanges[i].attempt, i);
  EXPECT_FALSE(call->transport_closed);  // every attempt failed: no
                                         // end-of-exchanges notice
}

}  // namespace
}  // namespace qelvo::http
