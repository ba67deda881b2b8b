/*
 * Makes Bedrock configurations from static credentials, with the endpoint derived from the region
 * unless a caller's base URL then replaces it.
 */
#include "providers/bedrock/config.hpp"

#include <utility>

#include "core/types/base_url.hpp"

namespace qelvo::providers::bedrock {

std::string bedrock_runtime_origin(std::string_view region) {
  std::string url = "https://bedrock-runtime.";
  url += region;
  url += ".amazonaws.com";
  return url;
}

BedrockConfig new_bedrock_config(std::string access_key_id, std::string secret_access_key,
                                 std::string region) {
  BedrockConfig config;
  // Must come before the credentials, which move the region away.
  config.base_url = bedrock_runtime_origin(region);
  config.credentials = aws::AwsCredentials{std::move(access_key_id), std::move(secret_access_key),
                                           std::move(region), std::nullopt};
  config.retry_settings = core::RetrySettings{};
  return config;
}

BedrockConfig bedrock_config_with_base_url(BedrockConfig config, std::string_view base_url) {
  config.base_url = core::trim_trailing_slash(base_url);
  // Marks the endpoint as no longer derived from the region; the credentials keep their own region
  // unchanged.
  config.regional_endpoint = false;
  return config;
}

}  // namespace qelvo::providers::bedrock
