#pragma once
// Percent-encoding of a piece that goes into a URL (a path segment, a query value), so that it
// cannot change the URL's structure.

#include <string>
#include <string_view>

namespace qelvo::adapter {

// Unreserved characters (letters, digits, "-", ".", "_", "~") stay; every other byte is %XX.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace qelvo::adapter
