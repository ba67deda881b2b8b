// The Cohere settings and where a failed chat reply keeps its message.

#include "providers/cohere/config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "provider_utils/http/error_response.hpp"
#include "providers/cohere/detail/chat_config.hpp"

namespace qelvo::providers::cohere {
namespace {

TEST(CohereConfig, DefaultsWithoutTrailingSlash) {
  const CohereConfig config = new_cohere_config("a");
  EXPECT_EQ(config.api_key, "a");
  EXPECT_EQ(config.base_url, "https://api.cohere.com/v2");
  EXPECT_FALSE(config.api_key_source.has_value());
  EXPECT_EQ(config.retry.base_delay, std::chrono::seconds(2));
  EXPECT_EQ(config.retry.max_retries, 2u);
  EXPECT_EQ(config.retry.backoff_factor, 2u);
  EXPECT_EQ(core::settings_with_base_url(config, "http://h/v2/").base_url, "http://h/v2");
}

TEST(CohereChatErrorPaths, MessageWithoutCode) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;
    std::optional<std::string> code;
  };
  // A body that is a bare JSON string is both the message and the code.
  for (const Case& c : {Case{503, R"("overloaded")", "overloaded", "overloaded"},
                        Case{400, R"({"message":"too long"})", "too long", std::nullopt}}) {
    SCOPED_TRACE(c.body);
    const core::CoreError error =
        http::api_error_from_response(c.status, c.body, kCohereChatErrorPaths);
    ASSERT_TRUE(error.is(core::CoreErrorKind::ApiCall));
    EXPECT_EQ(error.api_call_error()->message, c.message);
    EXPECT_EQ(error.api_call_error()->provider_code, c.code);
  }
}

}  // namespace
}  // namespace qelvo::providers::cohere
