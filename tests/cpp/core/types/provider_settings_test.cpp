/*
 * Checks how provider settings are built and passed on to a model. The base URL loses one trailing
 * slash, new settings start with default retry values, and the model takes over key, URL and retry
 * policy. The last test chains settings_with_base_url and model_from_settings, so the trimmed URL
 * is seen to reach the model.
 */
#include "core/types/provider_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelvo::core {
namespace {

struct TrimCase {
  std::string input;
  std::string expected;
};

class TrimTrailingSlash : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTrailingSlash, DropsExactlyOneSlash) {
  const auto& c = GetParam();
  EXPECT_EQ(trim_trailing_slash(c.input), c.expected);
  // settings_with_base_url applies the same rule and touches nothing else.
  auto settings = settings_with_base_url(ProviderSettings{.api_key = "k"}, c.input);
  EXPECT_EQ(settings.base_url, c.expected);
  EXPECT_EQ(settings.api_key, "k");
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTrailingSlash,
                         ::testing::Values(TrimCase{"https://h/v1/", "https://h/v1"},
                                           TrimCase{"https://h/v1", "https://h/v1"},
                                           TrimCase{"https://h/v1//", "https://h/v1/"},
                                           TrimCase{"/", ""}, TrimCase{"", ""}));

TEST(ProviderSettings, NewSettingsTakeTheDefaults) {
  const ProviderSettings all[] = {new_provider_settings("k", "https://h/v1")};
  EXPECT_EQ(all[0].base_url, "https://h/v1");
  EXPECT_EQ(all[0].api_key, "k");
  for (const auto& s : all) {
    EXPECT_FALSE(s.base_url.ends_with('/'));
    EXPECT_FALSE(s.api_key_source.has_value());
    EXPECT_EQ(s.retry.base_delay, std::chrono::seconds(2));
    EXPECT_EQ(s.retry.max_retries, 2u);
    EXPECT_EQ(s.retry.backoff_factor, 2u);
  }
}

TEST(ProviderSettings, ModelCopiesSettingsAndReportsExplicitKey) {
  ProviderSettings given;
  given.api_key = "key";
  auto settings = settings_with_base_url(std::move(given), "http://127.0.0.1:9/");
  auto model = model_from_settings("gemini-x", settings);
  EXPECT_EQ(model.model_id, "gemini-x");
  EXPECT_EQ(model.api_key, "key");
  EXPECT_EQ(model.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(model.retry, settings.retry);
  EXPECT_EQ(model.api_key_source_label(), "explicit");

  // Without a source the label was "explicit"; once a source is set, the label is that text, word
  // for word.
  settings.api_key_source = "env:GEMINI_API_KEY";
  EXPECT_EQ(model_from_settings("m", settings).api_key_source_label(), "env:GEMINI_API_KEY");
}

}  // namespace
}  // namespace qelvo::core
