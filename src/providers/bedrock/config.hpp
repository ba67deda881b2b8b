#pragma once
// The settings of one Amazon Bedrock runtime endpoint: where it is, who signs, how to retry.

#include <string>
#include <string_view>

#include "core/types/retry_settings.hpp"
#include "provider_utils/aws/sigv4.hpp"

namespace qelvo::providers::bedrock {

inline constexpr std::string_view kBedrockProviderId = "amazon-bedrock";
// The SigV4 service name of the Bedrock runtime.
inline constexpr std::string_view kSigningService = "bedrock";

struct BedrockConfig {
  std::string base_url;  // an origin: scheme and host, no path, no trailing slash
  aws::AwsCredentials credentials;
  core::RetrySettings retry_settings;
  // The base URL was built from the region (and so carries it in its host).
  bool regional_endpoint = true;
};

// The regional runtime endpoint of `region`, no session token, the default retry settings.
// Nothing is validated here: a region that cannot be a host name is refused when a call is made.
[[nodiscard]] BedrockConfig new_bedrock_config(std::string access_key_id,
                                               std::string secret_access_key, std::string region);

// The same configuration at `base_url`, less one trailing "/"; the signing region is unchanged.
[[nodiscard]] BedrockConfig bedrock_config_with_base_url(BedrockConfig config,
                                                         std::string_view base_url);

// "https://bedrock-runtime.<region>.amazonaws.com".
[[nodiscard]] std::string bedrock_runtime_origin(std::string_view region);

}  // namespace qelvo::providers::bedrock
