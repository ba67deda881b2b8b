/*
 * Builds the direct model's configuration and brings a base URL into the one form to which
 * "/v1/messages" can be appended. Other settings keep their defaults.
 */
#include "providers/anthropic/config.hpp"

#include <utility>

namespace qelvo::providers::anthropic {

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  return text;
}

}  // namespace

AnthropicConfig new_anthropic_config(std::string api_key) {
  AnthropicConfig config;
  config.api_key = std::move(api_key);
  return config;
}

AnthropicConfig anthropic_config_with_base_url(AnthropicConfig config, std::string_view base_url) {
  config.base_url = normalize_anthropic_base_url(base_url);
  return config;
}

std::string normalize_anthropic_base_url(std::string_view base_url) {
  if (base_url.empty()) return std::string(kDefaultBaseUrl);
  std::string_view rest = without_trailing_slashes(base_url);
  if (rest.size() > 2 && rest.ends_with("/v1")) {
    rest.remove_suffix(3);
    rest = without_trailing_slashes(rest);
  }
  return std::string(rest);
}

}  // namespace qelvo::providers::anthropic
