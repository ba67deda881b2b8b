/*
 * Creates the settings for Anthropic's AWS endpoint and picks from them what a single request
 * needs. A new configuration starts from a checked region and an API key; a base URL set
 * afterwards replaces the regional address and goes through no region check.
 */
#include "providers/anthropic/aws_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/types/base_url.hpp"
#include "provider_utils/adapter/url_encoding.hpp"

namespace qelvo::providers::anthropic_aws {

namespace {

// AWS regions are lower case; anything else would still be a host label, but not a region.
bool is_region(std::string_view text) {
  return adapter::is_dns_label(text) &&
         std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

core::Result<AnthropicAwsConfig> new_anthropic_aws_config(std::string api_key,
                                                          std::string_view region) {
  // The check comes before any formatting, so "US-EAST-1" or an empty region ends in an
  // invalid-argument error and no half-built configuration.
  if (!is_region(region))
    return std::unexpected(core::CoreError::invalid_argument(
        fmt::format("AWS region \"{}\" is not a DNS label (a-z, 0-9 and -)", region)));
  AnthropicAwsConfig config;
  config.base_url = fmt::format("https://aws-external-anthropic.{}.api.aws/v1", region);
  config.auth = ApiKey{std::move(api_key)};
  return config;
}

AnthropicAwsConfig anthropic_aws_config_with_base_url(AnthropicAwsConfig config,
                                                      std::string_view base_url) {
  config.base_url = core::trim_trailing_slash(base_url);
  return config;
}

AnthropicAwsRequestContext anthropic_aws_request_context(
    const AnthropicAwsConfig& config, const std::optional<core::HeaderMap>& call_headers) {
  // The field order must match the declaration of AnthropicAwsRequestContext, since this is
  // aggregate initialisation.
  return AnthropicAwsRequestContext{config.anthropic_version, config.workspace_id, config.auth,
                                    call_headers};
}

}  // namespace qelvo::providers::anthropic_aws
