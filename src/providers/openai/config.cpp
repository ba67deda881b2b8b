#include "providers/openai/config.hpp"

#include <utility>

#include "core/types/base_url.hpp"

namespace qelvo::providers::openai {

OpenAIConfig new_openai_config(std::string api_key) {
  OpenAIConfig config;
  config.api_key = std::move(api_key);
  // OpenAI's chat completions take no top-k and refuse the key: the setting is warned about.
  config.profile.supports_top_k = false;
  // Its assistant message declares no member for reasoning, and its API refuses members it does
  // not declare: reasoning given back is left out, with a warning.
  config.profile.assistant_reasoning_key.reset();
  return config;
}

OpenAIConfig openai_config_with_base_url(OpenAIConfig config, std::string_view base_url) {
  config.base_url = core::trim_trailing_slash(base_url);
  return config;
}

core::ProviderOptions provider_options_of(const OpenAIConfig& config) {
  core::ProviderOptions options;
  options.headers = config.headers;
  options.organization = config.organization;
  options.project = config.project;
  options.max_retries = config.retry_settings.max_retries;
  options.body_overrides = config.body_overrides;
  return options;
}

core::ProviderRecord build_openai_compat_provider_record(std::string provider, std::string model_id,
                                                         const OpenAIConfig& config) {
  core::ProviderRecord record;
  record.provider = std::move(provider);
  record.model_id = std::move(model_id);
  record.base_url = config.base_url;
  record.api_key_source = core::key_source_or_explicit(config.api_key_source);
  record.profile = chat_completions::provider_profile_to_value(config.profile);
  record.provider_options = core::provider_options_to_value(provider_options_of(config));
  return record;
}

}  // namespace qelvo::providers::openai
