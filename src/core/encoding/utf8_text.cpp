#include "core/encoding/utf8_text.hpp"

#include <cstring>

#include <fmt/format.h>

namespace qelvo::encoding {

namespace {

inline bool is_cont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Index of the first non-ASCII byte at or after `i`.
inline std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80)
    ++i;
  return i;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  Utf8Error error;
  while (true) {
    i = skip_ascii(s, n, i);
    if (i >= n) return std::nullopt;
    const std::size_t w = utf8_char_length(s, n, i, &error);
    if (w == 0) return error;
    i += w;
  }
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t i) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  Utf8Error error;
  const std::size_t length = utf8_char_length(s, text.size(), i, &error);
  if (length == 0) return Utf8Char{0xFFFD, error.error_len ? *error.error_len : text.size() - i};
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = s[i] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (s[i + k] & 0x3F);
  return Utf8Char{c, length};
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string to_utf8_lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  Utf8Error error;
  while (i < n) {
    const std::size_t ascii_end = skip_ascii(s, n, i);
    std::size_t j = ascii_end;
    std::size_t w = 0;
    // Copy the longest valid run in one go.
    while (j < n && (w = utf8_char_length(s, n, j, &error)) != 0) {
      j += w;
      j = skip_ascii(s, n, j);
    }
    out.append(bytes.data() + i, j - i);
    if (j >= n) break;
    out.append("\xEF\xBF\xBD");
    i = j + (error.error_len ? *error.error_len : n - j);
  }
  return out;
}

std::string to_utf8_lossy(std::string&& bytes) {
  if (!validate_utf8(bytes)) return std::move(bytes);
  return to_utf8_lossy(std::string_view(bytes));
}

std::size_t truncate_at_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t pos = limit;
  while (pos > 0 && is_cont(static_cast<unsigned char>(text[pos])))
    --pos;
  return pos;
}

}  // namespace qelvo::encoding
