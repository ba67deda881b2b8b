#pragma once

// The configuration of every OpenAI-compatible endpoint: OpenAI itself, each provider of the
// registry, xAI and the OpenAI multimodal models. It is a plain value: every provider, model and
// pending operation holds its own copy.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_record.hpp"
#include "core/types/retry_settings.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::openai {

inline constexpr std::string_view kOpenAIDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kOpenAIProviderName = "openai";

struct OpenAIConfig {
  // Sent as "Authorization: Bearer <key>"; never validated, an empty key is accepted.
  std::string api_key;
  // "explicit" or "env:<VARIABLE>", only for provider records; absent reads as "explicit".
  std::optional<std::string> api_key_source;
  // No trailing "/" once it went through openai_config_with_base_url; endpoint paths such as
  // "/chat/completions" are appended to it.
  std::string base_url{kOpenAIDefaultBaseUrl};
  std::optional<std::string> organization;  // header "OpenAI-Organization"
  std::optional<std::string> project;       // header "OpenAI-Project"
  // Extra headers of every request; names compare exactly, case included.
  std::optional<core::HeaderMap> headers;
  // What chat models report as their provider ("openai", or the registry provider's name).
  std::string name{kOpenAIProviderName};
  // A model-level merge patch; a call's own body overrides are merged over it.
  std::optional<json::Value> body_overrides;
  core::RetrySettings retry_settings = core::default_retry_settings();
  // The dialect of the endpoint's chat requests and streams.
  chat_completions::ProviderProfile profile;

  friend bool operator==(const OpenAIConfig&, const OpenAIConfig&) = default;
};

// A configuration for the public OpenAI API with the given key and every default.
[[nodiscard]] OpenAIConfig new_openai_config(std::string api_key);

// The configuration with its base URL replaced by `base_url` less exactly one trailing "/".
[[nodiscard]] OpenAIConfig openai_config_with_base_url(OpenAIConfig config,
                                                       std::string_view base_url);

// The settings of the configuration as a provider record's provider_options: the base URL left
// out (the record has its own field), max_retries always present.
[[nodiscard]] core::ProviderOptions provider_options_of(const OpenAIConfig& config);

// The identity of an OpenAI-compatible model in recordings and traces. The OpenAI chat model
// passes its configuration's name as `provider`; xAI passes its own id. Never fails.
[[nodiscard]] core::ProviderRecord build_openai_compat_provider_record(std::string provider,
                                                                       std::string model_id,
                                                                       const OpenAIConfig& config);

}  // namespace qelvo::providers::openai
