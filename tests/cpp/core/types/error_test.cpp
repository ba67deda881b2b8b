/*
 * Fixes the outward forms of the core error type: its kind name, its display text and its JSON. A
 * table takes one error after another through all three, and then through the streaming writer
 * inside an array, where the text must be the same. Further tests check that payload accessors
 * answer only for a matching kind, and that JSON errors are sorted into malformed text and
 * well-formed data of the wrong shape.
 */
#include "core/types/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/types/error_json.hpp"

namespace qelvo::core {
namespace {

// Sets only the status and message; the other fields keep their defaults, which appear in the
// expected JSON as null and, for is_retryable, false.
ApiCallError api(std::optional<std::uint16_t> status, std::string message) {
  ApiCallError e;
  e.status_code = status;
  e.message = std::move(message);
  return e;
}

struct Case {
  CoreError error;
  std::string_view kind;
  std::string display;
  std::string json;
};

TEST(CoreError, KindDisplayAndJsonOfEveryVariant) {
  ApiCallError full;
  full.status_code = 429;
  full.provider_code = "rate_limit_exceeded";
  full.message = "Rate limit";
  full.response_body = "{\"error\":\"slow down\"}";
  full.request_id = "req-1";
  // The largest unsigned 64-bit value, 2^64 - 1: it must be written digit for digit, which a
  // signed integer or a double could not do.
  full.retry_after_ms = 18446744073709551615ull;
  full.is_retryable = true;

  const std::vector<Case> cases = {
      {CoreError::api_call(full), "api_call", "API call error: HTTP 429: Rate limit",
       R"({"ApiCall":{"status_code":429,"provider_code":"rate_limit_exceeded","message":"Rate limit",)"
       R"("response_body":"{\"error\":\"slow down\"}","request_id":"req-1",)"
       R"("retry_after_ms":18446744073709551615,"is_retryable":true}})"},
      {CoreError::api_call(api(500, "")), "api_call", "API call error: HTTP 500",
       R"({"ApiCall":{"status_code":500,"provider_code":null,"message":"","response_body":null,)"
       R"("request_id":null,"retry_after_ms":null,"is_retryable":false}})"},
      {CoreError::api_call(api(std::nullopt, "m")), "api_call", "API call error: m",
       R"({"ApiCall":{"status_code":null,"provider_code":null,"message":"m","response_body":null,)"
       R"("request_id":null,"retry_after_ms":null,"is_retryable":false}})"},
      {CoreError::api_call(api(std::nullopt, "connection reset")), "api_call",
       "API call error: connection reset",
       R"({"ApiCall":{"status_code":null,"provider_code":null,"message":"connection reset",)"
       R"("response_body":null,"request_id":null,"retry_after_ms":null,"is_retryable":false}})"},
      {CoreError::api_call(api(std::nullopt, "")), "api_call", "API call error: ",
       R"({"ApiCall":{"status_code":null,"provider_code":null,"message":"","response_body":null,)"
       R"("request_id":null,"retry_after_ms":null,"is_retryable":false}})"},
      {CoreError::json_parse("eof"), "json_parse", "JSON parse error: eof",
       R"({"JsonParse":"eof"})"},
      {CoreError::invalid_response_data("x"), "invalid_response_data", "invalid response data: x",
       R"({"InvalidResponseData":"x"})"},
      {CoreError::tool("t"), "tool", "tool error: t", R"({"Tool":"t"})"},
      {CoreError::invalid_argument("a"), "invalid_argument", "invalid argument: a",
       R"({"InvalidArgument":"a"})"},
      {CoreError::invalid_prompt("p"), "invalid_prompt", "invalid prompt: p",
       R"({"InvalidPrompt":"p"})"},
      {CoreError::token_expired("k"), "token_expired", "token expired: k",
       R"({"TokenExpired":"k"})"},
      {CoreError::unsupported_functionality("u"), "unsupported_functionality",
       "unsupported functionality: u", R"({"UnsupportedFunctionality":"u"})"},
      {CoreError::no_such_model("m", "image"), "no_such_model", "no such model: m",
       R"({"NoSuchModel":{"model_id":"m","model_type":"image"}})"},
      {CoreError::no_such_provider("acme"), "no_such_provider", "No such provider: acme",
       R"({"NoSuchProvider":{"provider_id":"acme"}})"},
      {CoreError::timeout("total timeout"), "timeout", "request timed out: total timeout",
       R"({"Timeout":"total timeout"})"},
      {CoreError::aborted(), "aborted", "request aborted", R"("Aborted")"},
      {CoreError::other(""), "other", "", R"({"Other":""})"},
      // Text goes into the JSON string escaped and otherwise as is.
      {CoreError::other("a\"b\\c\nd\x01\u00e9/"), "other", "a\"b\\c\nd\x01\u00e9/",
       R"({"Other":"a\"b\\c\nd\u0001)"
       "\u00e9"
       R"(/"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    // The tag alone must give the same name as the error object, so the two lookups cannot drift
    // apart.
    EXPECT_EQ(kind_name(c.error.tag()), c.kind);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(to_json_string(c.error), c.json);
    // The streaming writer inside a larger document gives the same text.
    std::string doc;
    // The writer appends to doc. The 1 after the error shows that the writer's state is still
    // right after a nested value: it must add the comma and close the array properly.
    json::Writer w(doc);
    w.begin_array().write(c.error).value(1).end_array();
    EXPECT_EQ(doc, "[" + c.json + ",1]");
  }
}

TEST(CoreError, PayloadAccessMatchesTheKind) {
  const auto api_error = CoreError::api_call(api(404, "gone"));
  ASSERT_NE(api_error.api_call_error(), nullptr);
  EXPECT_EQ(api_error.api_call_error()->status_code, 404);
  // Accessors return null for a kind that lacks that payload, so callers can test the pointer
  // instead of the kind.
  EXPECT_EQ(api_error.text(), nullptr);
  EXPECT_EQ(CoreError::timeout("t").api_call_error(), nullptr);
  ASSERT_NE(CoreError::timeout("t").text(), nullptr);
  // The error is a temporary, so its text has to be read within this statement.
  EXPECT_EQ(*CoreError::timeout("t").text(), "t");
  EXPECT_EQ(CoreError::no_such_model("m", "image").no_such_model_error()->model_type, "image");
  EXPECT_EQ(CoreError::aborted().text(), nullptr);
  // Same payload text, different kinds: not equal.
  EXPECT_NE(CoreError::tool("x"), CoreError::other("x"));
}

TEST(CoreError, FromJsonErrorSplitsDataFailuresFromSyntax) {
  // A missing field means the JSON itself was well formed, so it counts as bad response data and
  // not as a parse error.
  const auto data = core_error_from_json_error(json::missing_field("model"));
  EXPECT_TRUE(data.is(CoreErrorKind::InvalidResponseData));
  EXPECT_EQ(*data.text(), json::missing_field("model").to_string());

  // The text ends where a value is due, which makes this a syntax error.
  const auto parsed = json::parse("{\"a\":");
  ASSERT_FALSE(parsed.has_value());
  const auto syntax = core_error_from_json_error(parsed.error());
  EXPECT_TRUE(syntax.is(CoreErrorKind::JsonParse));
  EXPECT_EQ(*syntax.text(), parsed.error().to_string());
  // The place must survive the conversion, as the core error holds only text. The column is left
  // open.
  EXPECT_NE(syntax.text()->find(" at line 1 column "), std::string::npos) << *syntax.text();
}

}  // namespace
}  // namespace qelvo::core
