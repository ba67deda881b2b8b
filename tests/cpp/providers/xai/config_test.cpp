/*
 * Builds an xAI configuration and an OpenAI-compatible one from the same settings, then compares
 * the provider records they yield as written JSON.
 */
#include "providers/xai/config.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "providers/openai/config.hpp"
#include "providers/xai/model.hpp"

namespace qelvo::providers::xai {
namespace {

// Recordings keep the provider record: xAI's own configuration must record what the
// OpenAI-compatible record of the same endpoint always held.
TEST(XaiConfig, RecordsWhatAnOpenAICompatibleEndpointRecords) {
  XaiConfig config = xai_config_with_base_url(new_xai_config("k"), "http://127.0.0.1:9/v1/");
  config.api_key_source = "env:XAI_API_KEY";
  config.retry_settings.max_retries = 5;
  // The key, base URL, key source and retry limit match the xAI configuration above, so a
  // difference in the output can come only from how the two records are built.
  openai::OpenAIConfig compatible =
      openai::openai_config_with_base_url(openai::new_openai_config("k"), "http://127.0.0.1:9/v1/");
  compatible.api_key_source = "env:XAI_API_KEY";
  compatible.retry_settings.max_retries = 5;

  // The xAI record is taken from a created model, while the expected one comes straight from the
  // builder, given the xAI provider id.
  const core::ProviderRecord record = create_xai_model(config, "grok-4")->provider_record();
  const core::ProviderRecord expected = openai::build_openai_compat_provider_record(
      std::string(kXaiProviderId), "grok-4", compatible);
  EXPECT_EQ(json::write(core::provider_record_to_value(record)),
            json::write(core::provider_record_to_value(expected)));
  EXPECT_EQ(new_xai_config("k").base_url, "https://api.x.ai/v1");
}

}  // namespace
}  // namespace qelvo::providers::xai
