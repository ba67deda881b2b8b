// The reading of a failure that a provider reports inside a successful answer or a stream's event.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "provider_utils/adapter/call.hpp"

namespace qelvo::adapter {
namespace {

TEST(ReportedError, FindsTheMemberHoweverItsKeyIsWritten) {
  struct Case {
    const char* data;
    std::optional<std::string> message;  // nullopt: the text reports nothing
  };
  const std::vector<Case> cases = {
      {R"({"error":{"message":"quota","type":"insufficient_quota"}})", "quota"},
      // The key spelled with an escape holds no "error" text, and is the same key.
      {R"({"\u0065rror":{"message":"escaped"}})", "escaped"},
      {R"({"choices":[{"delta":{"content":"an error, in words"}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a \"quote\""}}]})", std::nullopt},
      {R"({"choices":[]})", std::nullopt},
      {"not json, error", std::nullopt},
      {R"(["error"])", std::nullopt},
      {R"({"choices":[{"delta":{"content":"hi"}}],"error":null})", std::nullopt},
      {R"({"error":"quota exceeded"})", "quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::optional<core::CoreError> error = reported_error_in(c.data);
    ASSERT_EQ(error.has_value(), c.message.has_value());
    if (!error) continue;
    ASSERT_TRUE(error->api_call_error());
    EXPECT_EQ(error->api_call_error()->message, *c.message);
  }
}

TEST(ReportedError, ATextErrorReadsTheMembersBesideItAsAnObjectErrorsOwn) {
  struct Case {
    const char* data;
    std::optional<std::uint16_t> status;
    std::optional<std::string> code;
    std::optional<std::uint64_t> retry_after_ms;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {R"({"error":"q"})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"error":"q","code":429})", 429, std::nullopt, std::nullopt, true},
      {R"({"error":"q","status":503})", 503, std::nullopt, std::nullopt, true},
      {R"({"error":"q","code":400})", 400, std::nullopt, std::nullopt, false},
      {R"({"error":"q","code":"rate_limit_exceeded"})", std::nullopt, "rate_limit_exceeded",
       std::nullopt, true},
      // A code that is no HTTP status is never one, however it is written.
      {R"({"error":"q","code":"429"})", std::nullopt, "429", std::nullopt, false},
      {R"({"error":"q","code":8})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"error":"q","code":429.0})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"error":"q","code":429,"retry_after":2})", 429, std::nullopt, 2000, true},
      {R"({"error":"q","code":"c","status":429})", 429, "c", std::nullopt, true},
      // Beside an object error, the object alone speaks.
      {R"({"error":{"message":"q"},"code":429})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"error":{"message":"q","status":429}})", 429, std::nullopt, std::nullopt, true},
      {R"({"error":{"message":"q","code":500,"status":429}})", 500, std::nullopt, std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::optional<core::CoreError> error = reported_error_in(c.data);
    ASSERT_TRUE(error && error->api_call_error());
    const core::ApiCallError& api = *error->api_call_error();
    EXPECT_EQ(api.message, "q");
    EXPECT_EQ(api.status_code, c.status);
    EXPECT_EQ(api.provider_code, c.code);
    EXPECT_EQ(api.retry_after_ms, c.retry_after_ms);
    EXPECT_EQ(api.is_retryable, c.retryable);
    EXPECT_EQ(api.response_body, c.data);
  }
}

TEST(ReportedError, TheBodyIsTheTextAsSentWithCredentialsMasked) {
  const std::string sent =
      "{ \"error\" : \"cannot fetch https://user:pw@files.example.com/r.pdf\",\n \"code\": 400 }";
  std::optional<core::CoreError> error = reported_error_in(sent);
  ASSERT_TRUE(error && error->api_call_error());
  EXPECT_EQ(
      error->api_call_error()->response_body,
      "{ \"error\" : \"cannot fetch https://***@files.example.com/r.pdf\",\n \"code\": 400 }");
  EXPECT_EQ(error->api_call_error()->message, "cannot fetch https://***@files.example.com/r.pdf");
}

}  // namespace
}  // namespace qelvo::adapter
