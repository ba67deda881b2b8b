#pragma once

// Damaged copies of a text, for checking that a reader of one shape never reads a text otherwise
// than the full reader does: every prefix, the text less any one byte, and the text with any one
// byte changed to one that matters to JSON.

#include <string>
#include <string_view>

namespace qelvo::testing {

template <class Check>
void for_each_damaged_text(std::string_view text, Check check) {
  const std::string whole(text);
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    check(whole.substr(0, i));
    if (i == whole.size()) break;
    check(whole.substr(0, i) + whole.substr(i + 1));
    for (char c : {'"', '\\', ',', ':', '{', '}', '[', ']', '0', 'n', ' ', '\x01', '\xc3'}) {
      std::string changed = whole;
      changed[i] = c;
      check(changed);
    }
  }
}

}  // namespace qelvo::testing
