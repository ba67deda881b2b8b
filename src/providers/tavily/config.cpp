/*
 * Pairs the API key with the default base URL; a replacement URL loses one trailing slash, so that
 * appending "/search" gives no double slash.
 */
#include "providers/tavily/config.hpp"

#include <utility>

#include "core/types/base_url.hpp"

namespace qelvo::providers::tavily {

TavilyConfig new_tavily_config(std::string api_key) {
  return TavilyConfig{std::move(api_key), std::string(kTavilyDefaultBaseUrl)};
}

TavilyConfig tavily_config_with_base_url(TavilyConfig config, std::string_view url) {
  config.base_url = core::trim_trailing_slash(url);
  return config;
}

}  // namespace qelvo::providers::tavily
