/*
 * Copies a URL without its final slash; empty input stays empty.
 */
#include "core/types/base_url.hpp"

namespace qelvo::core {

std::string trim_trailing_slash(std::string_view url) {
  if (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace qelvo::core
