/*
 * Builds an xAI configuration by value: a key over the defaults, then optionally another base URL
 * on the copy handed back.
 */
#include "providers/xai/config.hpp"

#include <utility>

#include "core/types/base_url.hpp"

namespace qelvo::providers::xai {

XaiConfig new_xai_config(std::string api_key) {
  XaiConfig config;
  config.api_key = std::move(api_key);
  return config;
}

XaiConfig xai_config_with_base_url(XaiConfig config, std::string_view base_url) {
  config.base_url = core::trim_trailing_slash(base_url);
  return config;
}

}  // namespace qelvo::providers::xai
