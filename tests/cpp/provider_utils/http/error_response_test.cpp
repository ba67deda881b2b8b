/*
 * Checks how a failed HTTP response becomes an ApiCallError. Reading the body, extracting message
 * and code, and reading the request id and retry delay from the headers are separate steps, each
 * tested on its own. read_error_body turns a stream of chunks into bounded text,
 * api_error_from_response builds the error from status and text, and with_hints then adds what
 * response_hints found in the headers. Bad input at any step is expected to yield a fallback
 * value, such as the raw body as message, not a second error.
 */
#include "provider_utils/http/error_response.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <deque>
#include <string>

#include "testing/scripted_chunks.hpp"

namespace qelvo::http {
namespace {

using core::ApiCallError;
using std::chrono::system_clock;

// Unwraps the error and returns it by value, because the CoreError that holds it ends with this
// call.
ApiCallError build(std::uint16_t status, std::string_view body,
                   const ErrorKeyPaths& paths = kErrorMessageTypePaths) {
  const core::CoreError error = api_error_from_response(status, body, paths);
  EXPECT_TRUE(error.is(core::CoreErrorKind::ApiCall));
  return *error.api_call_error();
}

// The message path is followed key by key, "detail" and then "error" inside it. The empty second
// path means that no provider code is looked up.
constexpr std::string_view kDetailError[] = {"detail", "error"};
constexpr ErrorKeyPaths kDetailErrorPaths{kDetailError, {}};

// The message comes from the given path, else from a string "error", else from a top-level
// "message", else it is the raw body. A value that is not a string is passed over:
// {"error":{"message":5}} yields the whole body. A body that is just a JSON string serves as both
// message and code, while a "type" beside a top-level message is not taken as code.
TEST(ApiErrorFromResponse, MessageAndCodeTable) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    ErrorKeyPaths paths;
    std::string message;
    std::optional<std::string> code;
  };
  const std::string html = "<html><body>Bad Gateway</body></html>";
  const std::string nested = R"({"error":{"message":"Bad key","type":"auth_error"}})";
  const Case cases[] = {
      {"html page", 400, html, kErrorMessageTypePaths, html, std::nullopt},
      {"message and type", 401, nested, kErrorMessageTypePaths, "Bad key", "auth_error"},
      {"numeric message", 400, R"({"error":{"message":5}})", kErrorMessageTypePaths,
       R"({"error":{"message":5}})", std::nullopt},
      // OpenAI-compatible services that keep the message elsewhere: a string "error", else a
      // top-level "message"; "error"."message" first wherever it is.
      {"string error", 400, R"({"error":"nope"})", kErrorMessageTypePaths, "nope", std::nullopt},
      {"top-level message", 429,
       R"({"message":"Rate limit reached","type":"rate_limit","code":"rate_limit_exceeded"})",
       kErrorMessageTypePaths, "Rate limit reached", std::nullopt},
      {"nested message first", 400, R"({"message":"outer","error":{"message":"inner"}})",
       kErrorMessageTypePaths, "inner", std::nullopt},
      {"string error before a top-level message", 400, R"({"message":"outer","error":"inner"})",
       kErrorMessageTypePaths, "inner", std::nullopt},
      {"error object without a message", 400, R"({"message":"outer","error":{"code":1}})",
       kErrorMessageTypePaths, "outer", std::nullopt},
      {"no string anywhere", 400, R"({"message":7,"error":null})", kErrorMessageTypePaths,
       R"({"message":7,"error":null})", std::nullopt},
      {"empty message is kept", 400, R"({"error":{"message":""}})", kErrorMessageTypePaths, "",
       std::nullopt},
      {"json string body", 503, R"("overloaded")", kErrorMessageTypePaths, "overloaded",
       "overloaded"},
      {"nested path without code", 401, R"({"detail":{"error":"no key"}})", kDetailErrorPaths,
       "no key", std::nullopt},
      {"trailing text", 400, nested + " extra", kErrorMessageTypePaths, nested + " extra",
       std::nullopt},
      {"arrays are not indexed", 400, R"({"error":[{"message":"x"}]})", kErrorMessageTypePaths,
       R"({"error":[{"message":"x"}]})", std::nullopt},
      {"keys are case-sensitive", 400, R"({"Error":{"Message":"x"}})", kErrorMessageTypePaths,
       R"({"Error":{"Message":"x"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiCallError e = build(c.status, c.body, c.paths);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.provider_code, c.code);
    EXPECT_EQ(e.status_code, c.status);
    EXPECT_EQ(e.response_body, c.body);
    // The body alone never sets these two; they come from the headers through with_hints.
    EXPECT_FALSE(e.request_id);
    EXPECT_FALSE(e.retry_after_ms);
  }
}

TEST(ApiErrorFromResponse, EmptyBodyAndRetryableStatuses) {
  // An empty body is recorded as absent, not as an empty string, and the printed error falls back
  // to the status.
  const ApiCallError empty = build(404, "");
  EXPECT_EQ(empty.message, "");
  EXPECT_FALSE(empty.response_body);
  EXPECT_FALSE(empty.provider_code);
  EXPECT_EQ(core::CoreError::api_call(empty).to_string(), "API call error: HTTP 404");
  // 408, 409, 429 and the 5xx range may be retried. 499 and 500 pin the lower edge of that range.
  for (std::uint16_t s : {408, 409, 429, 500, 503, 599})
    EXPECT_TRUE(build(s, "").is_retryable) << s;
  for (std::uint16_t s : {400, 401, 404, 410, 499, 302, 100})
    EXPECT_FALSE(build(s, "").is_retryable) << s;
}

TEST(ApiErrorFromResponse, NestingLimit) {
  const auto nest = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The two objects add two levels to the 125 arrays.
  EXPECT_EQ(build(400, "{\"error\":{\"message\":\"deep\",\"x\":" + nest(125) + "}}").message,
            "deep");  // 127 levels in all
  // One more array makes 128 levels. The parse is then refused as a whole, so even the readable
  // message is not used and the raw body takes its place.
  const std::string too_deep = "{\"error\":{\"message\":\"deep\",\"x\":" + nest(126) + "}}";
  EXPECT_EQ(build(400, too_deep).message, too_deep);
}

// Plays the chunks through a scripted stream and runs the read to its end, so the stream outlives
// the task that refers to it.
std::string read_body(std::deque<ChunkItem> chunks) {
  testing::ScriptedChunks stream(std::move(chunks));
  return testing::run_task(read_error_body(stream));
}

TEST(ReadErrorBody, LimitNoteAndFailures) {
  // The first three bytes are the UTF-8 form of the ellipsis character. The size is that of the
  // whole body, so the reader must go on counting after the 65536 bytes it keeps.
  const std::string note_200000 = "\xE2\x80\xA6(truncated, full error body 200000 bytes)";
  EXPECT_EQ(read_body({ChunkItem(std::string(150000, 'a')), ChunkItem(std::string(50000, 'b'))}),
            std::string(65536, 'a') + note_200000);
  // Exactly at the limit nothing is lost, so no note is added; one byte more brings it.
  EXPECT_EQ(read_body({ChunkItem(std::string(65536, 'a'))}), std::string(65536, 'a'));
  EXPECT_EQ(read_body({ChunkItem(std::string(65537, 'a'))}),
            std::string(65536, 'a') + "\xE2\x80\xA6(truncated, full error body 65537 bytes)");
  // 60000 bytes of 0xFF decode to 180000 bytes of U+FFFD, cut back to 21845 whole characters.
  std::string replacement;
  for (int i = 0; i < 21845; ++i)
    replacement += "\xEF\xBF\xBD";
  // The limit applies to the decoded text, but the note gives the 60000 bytes received, not the
  // 180000 they decode to.
  EXPECT_EQ(read_body({ChunkItem(std::string(60000, '\xFF'))}),
            replacement + "\xE2\x80\xA6(truncated, full error body 60000 bytes)");
  // The 65536-byte mark inside a two-byte character: the character is left out.
  const std::string split = std::string(65535, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(read_body({ChunkItem(split)}),
            std::string(65535, 'a') + "\xE2\x80\xA6(truncated, full error body 65541 bytes)");
  // A connection that drops keeps what came, without a note.
  EXPECT_EQ(read_body({ChunkItem(std::string(1000, 'x')),
                       ChunkItem(std::unexpect, core::CoreError::other("connection reset"))}),
            std::string(1000, 'x'));
  // A failure before the first byte gives an empty body instead of an error, so the HTTP status
  // can still be reported.
  EXPECT_EQ(read_body({ChunkItem(std::unexpect, core::CoreError::other("reset"))}), "");
}

// An error body cut at its limit inside a URL shows none of the URL's credentials: the URL is
// masked before the cut, whether it ends soon after the limit or runs on past what is kept.
TEST(ReadErrorBody, ACutInsideAUrlShowsNoCredential) {
  const std::string secret = "S3CRETVALUE";
  struct Case {
    std::string url;
    std::size_t tail;  // bytes of the body after the URL
  };
  const Case cases[] = {
      {"https://alice:" + secret + "@files.example.com/r.png", 100},
      {"alice:" + secret + "@files.example.com/r.png", 100},
      {"https%3A%2F%2Falice%3A" + secret + "%40files.example.com%2Fr.png", 100},
      // A URL longer than the bytes kept past the limit.
      {"https://alice:" + secret + "@files.example.com/" + std::string(40000, 'p'), 100},
  };
  for (const Case& c : cases) {
    // Offset in the URL just after the fourth character of the secret, the point where the limit
    // is to fall.
    const std::size_t into = c.url.find(secret) + 4;
    // The 22 is the 21 bytes of JSON before the message text plus the space before the URL. For
    // the first case into is 18, so the filler is 65496 long and 22 + 65496 + 18 = 65536.
    const std::string body = "{\"error\":{\"message\":\"" + std::string(65536 - 22 - into, 'x') +
                             " " + c.url + std::string(c.tail, ' ') + "\"}}";
    // Guards the arithmetic above: if the opening JSON changed length, the cut would miss the
    // secret and the test would prove nothing.
    ASSERT_EQ(body.substr(65536 - 4, 4), secret.substr(0, 4));
    // In chunks that split the URL as a connection may.
    std::deque<ChunkItem> chunks;
    // 65536 is a multiple of 4096, so one chunk ends exactly at the limit, in the middle of the
    // secret.
    for (std::size_t at = 0; at < body.size(); at += 4096)
      chunks.emplace_back(body.substr(at, 4096));
    const std::string read = read_body(std::move(chunks));
    // Looks for three letters, not the whole secret, because a cut would leave just its beginning.
    EXPECT_EQ(read.find(secret.substr(0, 3)), std::string::npos) << c.url.substr(0, 60);
    EXPECT_TRUE(read.ends_with("\xE2\x80\xA6(truncated, full error body " +
                               std::to_string(body.size()) + " bytes)"));
    EXPECT_TRUE(read.starts_with("{\"error\":{\"message\":\"xxx"));
    // The note starts at or before the limit, so masking must not make the kept text longer than
    // 65536 bytes.
    EXPECT_LE(read.find("\xE2\x80\xA6(truncated"), 65536U);
  }
}

TEST(RetryAfter, HeaderValuesTable) {
  // The extra 250 ms show that dates are compared in milliseconds: 22:13:30 is 9750 ms away, not
  // 10000.
  const auto now = system_clock::from_time_t(1'700'000'000) + std::chrono::milliseconds(250);
  using O = std::optional<std::string_view>;
  struct Case {
    O ms;
    O secs;
    std::optional<std::int64_t> expected;
  };
  // The first column is milliseconds and wins if it holds a finite decimal number; otherwise the
  // second is tried, as seconds or as a date. Fractions of a millisecond are dropped, so "1500.9"
  // gives 1500 while "1.5" seconds gives 1500 too. A finite value too large for the result is held
  // at INT64_MAX, and a date in the past gives a negative delay.
  const Case cases[] = {
      {"1500.9", {}, 1500},
      {"0", {}, 0},
      {" 7 ", {}, 7},
      {"-5", "2", -5},  // negative ms is final; the caller drops it
      {"abc", "2", 2000},
      {"inf", "2", 2000},
      {"nan", "2", 2000},
      {"0x10", "2", 2000},
      {"1e400", "3", 3000},  // overflows to infinity
      {"1e30", {}, INT64_MAX},
      {".5", {}, 0},
      {"5.", {}, 5},
      {".", "1", 1000},
      {{}, "1.5", 1500},
      {{}, "\t30\t", 30000},
      {{}, "inf", std::nullopt},
      {{}, "-Infinity", std::nullopt},
      {{}, "NaN", std::nullopt},
      {{}, "soon", std::nullopt},
      {{}, "", std::nullopt},
      {{}, {}, std::nullopt},
      // Dates: now is 2023-11-14T22:13:20.250Z.
      {{}, "Tue, 14 Nov 2023 22:13:30 GMT", 9750},
      {{}, "Tuesday, 14-Nov-23 22:13:30 GMT", 9750},
      {{}, "Tue Nov 14 22:13:30 2023", 9750},
      {{}, "Tue, 14 Nov 2023 21:13:20 GMT", -3600250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ms.value_or("-")) + " / " + std::string(c.secs.value_or("-")));
    EXPECT_EQ(retry_after_from_headers(c.ms, c.secs, now), c.expected);
  }
}

TEST(ResponseHints, RequestIdAndRetryHint) {
  const auto now = system_clock::now();
  using H = std::vector<std::pair<std::string, std::string>>;
  // x-request-id wins over request-id even when it comes later in the list.
  EXPECT_EQ(response_hints(500, H{{"request-id", "b"}, {"x-request-id", "a"}}, now).request_id,
            "a");
  // Header names match in any case.
  EXPECT_EQ(response_hints(500, H{{"Request-Id", "b"}}, now).request_id, "b");
  // An empty id counts as present and is kept.
  EXPECT_EQ(response_hints(500, H{{"x-request-id", ""}}, now).request_id, "");
  // An unusable first name means no id at all; the second name is not tried.
  EXPECT_FALSE(
      response_hints(500, H{{"x-request-id", "caf\xC3\xA9"}, {"request-id", "b"}}, now).request_id);
  // Only a 429 reads the retry headers; an unusable ms value counts as absent.
  EXPECT_FALSE(response_hints(503, H{{"retry-after", "30"}}, now).retry_after_ms);
  // The byte 0x80 makes the first value unusable, so the 2 seconds of retry-after apply.
  EXPECT_EQ(
      response_hints(429, H{{"retry-after-ms", "9\x80"}, {"retry-after", "2"}}, now).retry_after_ms,
      2000u);
  // Here the value is readable, so it settles the matter: -5 is dropped as negative and
  // retry-after is not consulted.
  EXPECT_FALSE(
      response_hints(429, H{{"retry-after-ms", "-5"}, {"retry-after", "2"}}, now).retry_after_ms);
  EXPECT_FALSE(response_hints(429, H{}, now).retry_after_ms);
  // Zero is a real hint, to retry at once, and must stay distinct from no hint.
  EXPECT_EQ(response_hints(429, H{{"Retry-After-Ms", "0"}}, now).retry_after_ms, 0u);
  // A hint past the longest wait of the attempt loop is held at it.
  for (const H& huge : {H{{"retry-after-ms", "9223372036854775809"}}, H{{"retry-after", "1e30"}},
                        H{{"retry-after", "61"}}})
    EXPECT_EQ(response_hints(429, huge, now).retry_after_ms, 60000u) << huge.front().second;

  // The empty body leaves nothing to parse, so id and delay come from the hints alone, while
  // is_retryable still follows from the status 429.
  const core::CoreError filled =
      with_hints(api_error_from_response(429, "", kErrorMessageTypePaths), {"req-1", 1500});
  EXPECT_EQ(filled.api_call_error()->request_id, "req-1");
  EXPECT_EQ(filled.api_call_error()->retry_after_ms, 1500u);
  EXPECT_TRUE(filled.api_call_error()->is_retryable);
}

}  // namespace
}  // namespace qelvo::http
