/*
 * Trims UTF-8 text by decoding it one character at a time against a fixed set of white space code
 * points; the result is a view into the caller's bytes.
 */
#include "core/types/unicode_space.hpp"

#include <cstddef>

#include "core/encoding/utf8_text.hpp"

namespace qelvo::core {

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const encoding::Utf8Char c = encoding::decode_utf8_at(text, begin);
    if (!is_unicode_space(c.code_point)) break;
    begin += c.length;
  }
  // Decoding only runs forwards, so `end` remembers where the last non-space character stopped;
  // text of spaces alone gives an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const encoding::Utf8Char c = encoding::decode_utf8_at(text, i);
    i += c.length;
    if (!is_unicode_space(c.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace qelvo::core
