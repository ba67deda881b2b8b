#pragma once

// What the Anthropic model hosted on AWS needs: the regional base URL, the API version, an API
// key or AWS credentials, an optional workspace id and the retry settings.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"
#include "provider_utils/aws/sigv4.hpp"

namespace qelvo::providers::anthropic_aws {

inline constexpr std::string_view kProviderName = "anthropic-aws";
inline constexpr std::string_view kSigningService = "aws-external-anthropic";

struct ApiKey {
  std::string key;  // sent as "x-api-key", the request's last header
};
// API key, or AWS credentials that sign each request.
using AnthropicAwsAuth = std::variant<ApiKey, aws::AwsCredentials>;

struct AnthropicAwsConfig {
  std::string base_url;  // ends in "/v1"; requests go to "<base_url>/messages"
  std::string anthropic_version{"2023-06-01"};
  AnthropicAwsAuth auth;
  std::optional<std::string> workspace_id;  // "anthropic-workspace-id" when set
  std::optional<std::string> api_key_source;
  core::RetrySettings retry;
};

// The region goes into the host name, so it must be one DNS label of a-z, 0-9 and "-"; anything
// else is refused rather than spliced into a URL.
[[nodiscard]] core::Result<AnthropicAwsConfig> new_anthropic_aws_config(std::string api_key,
                                                                        std::string_view region);
// The given URL less one trailing "/"; a "/v1" is neither added nor removed.
[[nodiscard]] AnthropicAwsConfig anthropic_aws_config_with_base_url(AnthropicAwsConfig config,
                                                                    std::string_view base_url);

// What one request takes of the configuration and the call, all copies.
struct AnthropicAwsRequestContext {
  std::string anthropic_version;
  std::optional<std::string> workspace_id;
  AnthropicAwsAuth auth;
  std::optional<core::HeaderMap> extra_headers;
};

[[nodiscard]] AnthropicAwsRequestContext anthropic_aws_request_context(
    const AnthropicAwsConfig& config, const std::optional<core::HeaderMap>& call_headers);

}  // namespace qelvo::providers::anthropic_aws
