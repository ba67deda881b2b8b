// The first-frame check of streams that report a refusal as an event with an "error" member.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "provider_utils/adapter/call.hpp"

namespace qelvo::adapter {
namespace {

TEST(SseErrorMember, FindsTheMemberHoweverItsKeyIsWritten) {
  struct Case {
    const char* data;
    std::optional<std::string> message;  // nullopt: the frame is not an error
  };
  const std::vector<Case> cases = {
      {R"({"error":{"message":"quota","type":"insufficient_quota"}})", "quota"},
      // The key spelled with an escape holds no "error" text, and is the same key.
      {R"({"\u0065rror":{"message":"escaped"}})", "escaped"},
      {R"({"choices":[{"delta":{"content":"an error, in words"}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"a \"quote\""}}]})", std::nullopt},
      {R"({"choices":[]})", std::nullopt},
      {"not json, error", std::nullopt},
      {R"({"choices":[{"delta":{"content":"hi"}}],"error":null})", std::nullopt},
      {R"({"error":"quota exceeded"})", "quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::optional<core::CoreError> error = sse_error_member(http::SseEvent{.data = c.data});
    ASSERT_EQ(error.has_value(), c.message.has_value());
    if (!error) continue;
    ASSERT_TRUE(error->api_call_error());
    EXPECT_EQ(error->api_call_error()->message, *c.message);
  }
}

}  // namespace
}  // namespace qelvo::adapter
