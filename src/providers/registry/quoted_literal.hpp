#pragma once

#include <string>
#include <string_view>

namespace qelvo::providers::registry {

// The text as a double-quoted literal, the way the registry's messages show a caller's value:
// `"` and `\` get a backslash, \n \r \t \0 their short escapes, every other control character
// (and DEL) the form \u{hex}. Anything else, non-ASCII text included, is kept as it is, so a
// reader sees exactly which bytes were refused.
[[nodiscard]] std::string quoted_literal(std::string_view text);

}  // namespace qelvo::providers::registry
