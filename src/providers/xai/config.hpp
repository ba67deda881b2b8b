#pragma once

// Where the xAI chat model sends its requests and what it calls itself.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/retry_settings.hpp"

namespace qelvo::providers::xai {

inline constexpr std::string_view kXaiDefaultBaseUrl = "https://api.x.ai/v1";
// What the model reports as its provider.
inline constexpr std::string_view kXaiProviderId = "xai.chat";

struct XaiConfig {
  // Sent as "Authorization: Bearer <key>".
  std::string api_key;
  // "explicit" or "env:<VARIABLE>", only for provider records; absent reads as "explicit".
  std::optional<std::string> api_key_source;
  // No trailing "/" once it went through xai_config_with_base_url.
  std::string base_url{kXaiDefaultBaseUrl};
  core::RetrySettings retry_settings = core::default_retry_settings();
};

// A configuration for the public xAI API with the given key and every default.
[[nodiscard]] XaiConfig new_xai_config(std::string api_key);

// The configuration with its base URL replaced by `base_url` less exactly one trailing "/".
[[nodiscard]] XaiConfig xai_config_with_base_url(XaiConfig config, std::string_view base_url);

}  // namespace qelvo::providers::xai
