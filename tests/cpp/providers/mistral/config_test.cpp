// What a Mistral model is configured with, and where a failed reply keeps its message and code.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "provider_utils/http/error_response.hpp"
#include "providers/mistral/config.hpp"
#include "providers/mistral/protocol.hpp"

namespace qelvo::providers::mistral {
namespace {

// The defaults are compared value by value, so changing one in the code means changing it here on
// purpose.
TEST(MistralConfig, DefaultsWithoutTrailingSlash) {
  const MistralConfig config = new_mistral_config("c");
  EXPECT_EQ(config.api_key, "c");
  EXPECT_EQ(config.base_url, "https://api.mistral.ai/v1");
  // A key given as plain text is stored in `api_key` and leaves the key source empty.
  EXPECT_FALSE(config.api_key_source.has_value());
  EXPECT_EQ(config.retry.base_delay, std::chrono::seconds(2));
  EXPECT_EQ(config.retry.max_retries, 2u);
  EXPECT_EQ(config.retry.backoff_factor, 2u);
  // An overriding address loses its trailing slash, so a path joined with its own slash does not
  // get two.
  EXPECT_EQ(core::settings_with_base_url(config, "https://h/v1/").base_url, "https://h/v1");
}

TEST(MistralConfig, ErrorBodyMessageAndType) {
  const std::string body = R"({"message":"bad","type":"invalid_request"})";
  // Message and code are found through the paths passed in: here the top-level `message` and
  // `type`.
  const core::CoreError error = http::api_error_from_response(422, body, kMistralErrorPaths);
  ASSERT_TRUE(error.is(core::CoreErrorKind::ApiCall));
  const core::ApiCallError& e = *error.api_call_error();
  EXPECT_EQ(e.message, "bad");
  EXPECT_EQ(e.provider_code, "invalid_request");
  EXPECT_EQ(e.status_code, 422);
  EXPECT_EQ(e.response_body, body);
  // No reply headers are passed to the call, so these two stay empty instead of taking a default.
  EXPECT_FALSE(e.request_id);
  EXPECT_FALSE(e.retry_after_ms);
}

}  // namespace
}  // namespace qelvo::providers::mistral
