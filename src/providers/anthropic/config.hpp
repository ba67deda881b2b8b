#pragma once

// What the direct Anthropic model needs to reach the Messages API: credentials, base URL, API
// version, the provider name it reports, and the extras a configuration built in code may carry.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"

namespace qelvo::providers::anthropic {

// Scheme and host only; requests go to "<base_url>/v1/messages".
inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kDefaultAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kProviderName = "anthropic.messages";

struct AnthropicConfig {
  std::string api_key;  // sent as "x-api-key" unless a bearer token is set
  std::string base_url{kDefaultBaseUrl};
  std::string anthropic_version{kDefaultAnthropicVersion};
  std::string provider{kProviderName};
  std::optional<std::string> bearer_token;
  std::optional<std::string> api_key_source;  // the provider record says "explicit" without it
  std::optional<json::Value> body_overrides;  // merged under each call's own overrides
  core::RetrySettings retry;
  std::optional<core::HeaderMap> headers;  // sent with every request
};

[[nodiscard]] AnthropicConfig new_anthropic_config(std::string api_key);
[[nodiscard]] AnthropicConfig anthropic_config_with_base_url(AnthropicConfig config,
                                                             std::string_view base_url);

// "" gives the default; trailing slashes go, then one trailing "/v1" and the slashes before it
// ("/" alone and "/v1" both end up empty).
[[nodiscard]] std::string normalize_anthropic_base_url(std::string_view base_url);

}  // namespace qelvo::providers::anthropic
