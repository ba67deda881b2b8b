/*
 * Checks that a provider reports a fixed name while its models report the name and address from
 * the configuration, and that each model holds a configuration of its own.
 */
#include "providers/openai/provider.hpp"

#include <gtest/gtest.h>

#include "providers/openai/protocol.hpp"

namespace qelvo::providers::openai {
namespace {

TEST(OpenAIProvider, ReportsOpenAIWhileItsModelsReportTheConfiguredName) {
  OpenAIConfig config = new_openai_config("k");
  config.name = "groq";
  config.base_url = "http://h/v1";
  const OpenAIProvider provider(config);
  EXPECT_EQ(provider.provider(), "openai");

  auto model = provider.language_model("");  // only the endpoint judges a model id
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ((*model)->provider(), "groq");
  EXPECT_EQ((*model)->model_id(), "");
  EXPECT_EQ((*model)->provider_record().base_url, "http://h/v1");
}

TEST(OpenAIProvider, EachModelHoldsItsOwnConfiguration) {
  const OpenAIProvider provider(new_openai_config("k"));
  auto a = provider.language_model("a");
  auto b = provider.language_model("b");
  ASSERT_TRUE(a && b);
  using Runner = adapter::LanguageRunner<OpenAIChatProtocol>;
  // The configuration is reached through the concrete runner type; this reference cast throws
  // std::bad_cast for any other type.
  const auto& config_a = dynamic_cast<const Runner&>(**a).protocol().config();
  const auto& config_b = dynamic_cast<const Runner&>(**b).protocol().config();
  EXPECT_NE(&config_a, &config_b);
  // A different address with equal contents shows a copy, not a reference into the provider.
  EXPECT_NE(&config_a, &provider.config());
  EXPECT_EQ(config_a, provider.config());
}

}  // namespace
}  // namespace qelvo::providers::openai
