/*
 * Checks how one error event from inside a stream is turned into an ApiCallError. JSON text is
 * parsed, the value goes to api_error_from_stream_event together with the text itself, and the
 * resulting error is compared field by field. The table pins which member wins when several could
 * supply the same field, and what is left unset when a member has the wrong type or range. A
 * second test holds the response body to the exact bytes received.
 */
#include "provider_utils/http/stream_error.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"

namespace qelvo::http {
namespace {

// Takes the same path for every case: the parsed value supplies the fields, while the raw text is
// passed beside it because the error keeps that text as its response body. The ApiCallError is
// returned by value, since the CoreError that holds it ends with this function.
core::ApiCallError from(std::string_view json_text) {
  json::Expected<json::Value> value = json::parse(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  const core::CoreError error = api_error_from_stream_event(*value, json_text);
  EXPECT_TRUE(error.is(core::CoreErrorKind::ApiCall));
  return *error.api_call_error();
}

TEST(StreamErrorEvent, FieldsTable) {
  struct Case {
    std::string json;
    // A missing or non-string message gives "Unknown stream error", but an empty string counts as
    // present and stays empty.
    std::string message;
    // An integer "code" is tried first, then an integer "status". Values such as 99, 600, -429 and
    // 429.0 give none, so {"code":7,"status":503} falls through to 503.
    std::optional<std::uint16_t> status;
    // The first string among "code", "type" and "status", in that order: "bad_key" wins over
    // "auth", and "t" over "S".
    std::optional<std::string> code;
    // "retry_after_ms" wins over "retry_after", whose whole seconds are multiplied by 1000: 3
    // becomes 3000, and 61 would be 61000 but is held at 60000. Fractions, negative numbers and
    // strings give no hint.
    std::optional<std::uint64_t> retry_after_ms;
    // With a status the number alone decides: 409, 429, 503 and 599 are retryable, 400 is not,
    // even beside "UNAVAILABLE".
    bool retryable;
  };
  const Case cases[] = {
      {R"({"message":"slow down","code":429,"type":"rate_limit"})", "slow down", 429, "rate_limit",
       std::nullopt, true},
      {R"({"code":"bad_key","type":"auth"})", "Unknown stream error", std::nullopt, "bad_key",
       std::nullopt, false},
      {R"({"message":"","code":""})", "", std::nullopt, "", std::nullopt, false},
      {R"({"code":99})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"code":600})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"code":429.0,"type":"t"})", "Unknown stream error", std::nullopt, "t", std::nullopt,
       false},
      {R"({"code":-429})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"code":599})", "Unknown stream error", 599, std::nullopt, std::nullopt, true},
      {R"({"code":409})", "Unknown stream error", 409, std::nullopt, std::nullopt, true},
      {R"({"code":400})", "Unknown stream error", 400, std::nullopt, std::nullopt, false},
      // Google's form: its numeric code with the status text that names it.
      {R"({"code":429,"message":"m","status":"RESOURCE_EXHAUSTED"})", "m", 429,
       "RESOURCE_EXHAUSTED", std::nullopt, true},
      // Without the number its status text decides, as a code or type does; with it, the number.
      {R"({"message":"m","status":"UNAVAILABLE"})", "m", std::nullopt, "UNAVAILABLE", std::nullopt,
       true},
      {R"({"message":"m","status":"INVALID_ARGUMENT"})", "m", std::nullopt, "INVALID_ARGUMENT",
       std::nullopt, false},
      {R"({"code":400,"status":"UNAVAILABLE"})", "Unknown stream error", 400, "UNAVAILABLE",
       std::nullopt, false},
      {R"({"code":"c","status":"S"})", "Unknown stream error", std::nullopt, "c", std::nullopt,
       false},
      {R"({"type":"t","status":"S"})", "Unknown stream error", std::nullopt, "t", std::nullopt,
       false},
      // A numeric status names the error's status where no numeric code does.
      {R"({"status":429})", "Unknown stream error", 429, std::nullopt, std::nullopt, true},
      {R"({"status":600})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt,
       false},
      {R"({"code":400,"status":503})", "Unknown stream error", 400, std::nullopt, std::nullopt,
       false},
      {R"({"code":7,"status":503,"type":"t"})", "Unknown stream error", 503, "t", std::nullopt,
       true},
      {R"({"message":5,"type":7})", "Unknown stream error", std::nullopt, std::nullopt,
       std::nullopt, false},
      {R"({"retry_after_ms":1500,"retry_after":3})", "Unknown stream error", std::nullopt,
       std::nullopt, 1500, false},
      {R"({"retry_after":3})", "Unknown stream error", std::nullopt, std::nullopt, 3000, false},
      // Hints past the longest wait of the attempt loop are held at it, however absurd.
      {R"({"retry_after":61})", "Unknown stream error", std::nullopt, std::nullopt, 60000, false},
      {R"({"retry_after":9223372036854775808})", "Unknown stream error", std::nullopt, std::nullopt,
       60000, false},
      {R"({"retry_after_ms":18446744073709551615})", "Unknown stream error", std::nullopt,
       std::nullopt, 60000, false},
      {R"({"retry_after":1.5})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt,
       false},
      {R"({"retry_after_ms":-1,"retry_after":"2"})", "Unknown stream error", std::nullopt,
       std::nullopt, std::nullopt, false},
      {R"("overloaded")", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"([{"message":"x"}])", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const core::ApiCallError e = from(c.json);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.status_code, c.status);
    EXPECT_EQ(e.provider_code, c.code);
    EXPECT_EQ(e.retry_after_ms, c.retry_after_ms);
    EXPECT_EQ(e.is_retryable, c.retryable);
    EXPECT_EQ(e.response_body, c.json);
    EXPECT_FALSE(e.request_id);
  }
}

TEST(StreamErrorEvent, BodyIsTheTextTheServerSent) {
  // Odd spacing, a line break and unsorted keys would not survive parsing and writing out again,
  // so equality shows that the original text is kept.
  const std::string sent = "{ \"z\" : 1 ,\n \"message\" : \"m\", \"a\": [1, 2] }";
  EXPECT_EQ(from(sent).response_body, sent);
}

}  // namespace
}  // namespace qelvo::http
