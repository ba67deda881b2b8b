/*
 * Checks the OpenAI configuration without any network traffic: its defaults, the way a base URL is
 * stored, and the provider record derived from it. A configuration is a plain value whose fields
 * are set directly, while the base URL goes through a function that returns a changed copy. The
 * record is built from the finished configuration and describes it as JSON, which must not contain
 * the API key.
 */
#include "providers/openai/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"

namespace qelvo::providers::openai {
namespace {

TEST(OpenAIConfig, Defaults) {
  const OpenAIConfig config = new_openai_config("");
  EXPECT_EQ(config.api_key, "");
  EXPECT_EQ(config.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(config.name, "openai");
  // None of the optional settings may be present, not even as an empty value.
  EXPECT_FALSE(config.api_key_source || config.organization || config.project || config.headers ||
               config.body_overrides);
  EXPECT_EQ(config.retry_settings.base_delay, std::chrono::seconds(2));
  EXPECT_EQ(config.retry_settings.max_retries, 2u);
  EXPECT_EQ(config.retry_settings.backoff_factor, 2u);
  // Built from the default profile plus two changes, so the comparison also covers the profile
  // fields this test does not name.
  chat_completions::ProviderProfile openai_profile;
  openai_profile.supports_top_k = false;           // OpenAI refuses a top_k
  openai_profile.assistant_reasoning_key.reset();  // and members its messages do not declare
  EXPECT_EQ(config.profile, openai_profile);
  EXPECT_TRUE(config.profile.supports_tools && config.profile.supports_response_format);
  EXPECT_FALSE(config.profile.max_tokens_key || config.profile.stream_usage_key);
}

TEST(OpenAIConfig, BaseUrlLosesExactlyOneTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
      {"http://h/v1//", "http://h/v1/"},
      {"/", ""},
      {"http://h/v1", "http://h/v1"},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    OpenAIConfig config = new_openai_config("k");
    config.organization = "org";
    const OpenAIConfig changed = openai_config_with_base_url(config, given);
    EXPECT_EQ(changed.base_url, stored);
    // The other fields have to come through the copy unchanged; organization stands for them here.
    EXPECT_EQ(changed.organization, "org");
  }
}

TEST(OpenAIConfig, ProviderRecordOfACompatibleEndpoint) {
  OpenAIConfig config = openai_config_with_base_url(new_openai_config("secret"), "http://h/v1/");
  config.name = "groq";
  config.api_key_source = "env:GROQ_API_KEY";
  config.profile.supports_top_k = false;
  config.profile.stream_usage_key = "x_groq";
  config.profile.max_tokens_key = "max_completion_tokens";
  config.headers = core::HeaderMap{{"X-A", "1"}};
  config.retry_settings.max_retries = 5;
  const core::ProviderRecord record =
      build_openai_compat_provider_record(config.name, "llama", config);
  // The base URL is reported at the top level, and the one inside provider_options stays null.
  // Optional settings that were not given appear as null instead of being left out.
  EXPECT_EQ(json::write(core::provider_record_to_value(record)),
            R"({"provider":"groq","model_id":"llama","base_url":"http://h/v1",)"
            R"("api_key_source":"env:GROQ_API_KEY","profile":{"supports_top_k":false,)"
            R"("supports_tools":true,"supports_response_format":true,"stream_usage_key":"x_groq",)"
            R"("max_tokens_key":"max_completion_tokens"},"provider_options":{"base_url":null,)"
            R"("headers":{"X-A":"1"},"organization":null,"project":null,"max_retries":5,)"
            R"("body_overrides":null}})");
  // The key itself never appears; a configuration without a source reports "explicit".
  const core::ProviderRecord plain =
      build_openai_compat_provider_record("openai", "gpt-4o", new_openai_config("secret"));
  EXPECT_EQ(plain.api_key_source, "explicit");
  EXPECT_EQ(json::write(*plain.profile),
            R"({"supports_top_k":false,"supports_tools":true,"supports_response_format":true,)"
            R"("stream_usage_key":null,"max_tokens_key":null})");
  // Searches the whole serialised record, so the key would be found in whichever field it turned
  // up.
  EXPECT_EQ(json::write(core::provider_record_to_value(plain)).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qelvo::providers::openai
