#include "core/types/unicode_space.hpp"

#include <cstddef>

namespace qelvo::core {

namespace {

// The code point at `i` and its length in bytes; an invalid or cut sequence is one byte of
// content.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  const std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0xfffd;
  char32_t c = b & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xc0) != 0x80) return 0xfffd;
    c = (c << 6) | (cont & 0x3f);
  }
  len = n;
  return c;
}

}  // namespace

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace qelvo::core
