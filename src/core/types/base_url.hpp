#pragma once

#include <string>
#include <string_view>

namespace qelvo::core {

// Request paths are appended to a configured base URL, so a caller's trailing "/" would give
// "//" in every path. Exactly one byte is dropped: a URL ending in "//" keeps one slash, and
// "/" alone becomes the empty text.
[[nodiscard]] std::string trim_trailing_slash(std::string_view url);

}  // namespace qelvo::core
