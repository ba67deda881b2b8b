/*
 * Checks, repairs and cuts UTF-8 text. Validation and lossy conversion share two helpers: one
 * skips ASCII runs, the other measures a single sequence and, on failure, fills the error that
 * says where the bad bytes start and how many to step over. Cutting needs neither, as it only
 * looks for continuation bytes.
 */
#include "provider_utils/encoding/utf8_text.hpp"

#include <cstring>

#include <fmt/format.h>

namespace qelvo::encoding {

namespace {

inline bool is_cont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `i` (1-4), or 0 with `error` filled.
inline std::size_t next_char(const unsigned char* s, std::size_t n, std::size_t i,
                             Utf8Error& error) {
  const unsigned char b0 = s[i];
  if (b0 < 0x80) return 1;
  auto fail = [&](std::optional<std::uint8_t> len) {
    error.valid_up_to = i;
    error.error_len = len;
    return std::size_t{0};
  };
  std::size_t width = 0;
  // The second byte carries limits the lead byte cannot: after E0 it starts at A0 and after F0 at
  // 90, which refuses overlong forms; after ED it ends at 9F, which refuses surrogates; after F4
  // it ends at 8F, which keeps to U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return fail(1);
  }
  if (i + 1 >= n) return fail(std::nullopt);
  if (s[i + 1] < lo || s[i + 1] > hi) return fail(1);
  for (std::size_t k = 2; k < width; ++k) {
    if (i + k >= n) return fail(std::nullopt);
    // The k bytes before this one were good: E2 82 41 fails with length 2, and 41 is then read
    // afresh as a letter.
    if (!is_cont(s[i + k])) return fail(static_cast<std::uint8_t>(k));
  }
  return width;
}

// Index of the first non-ASCII byte at or after `i`.
inline std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
  while (i + 8 <= n) {
    std::uint64_t word;
    // Copying allows any alignment, and the mask tests the top bit of all eight bytes, so byte
    // order does not matter.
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
    const std::size_t w = next_char(s, n, i, error);
    if (w == 0) return error;
    i += w;
  }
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
    while (j < n && (w = next_char(s, n, j, error)) != 0) {
      j += w;
      j = skip_ascii(s, n, j);
    }
    out.append(bytes.data() + i, j - i);
    if (j >= n) break;
    out.append("\xEF\xBF\xBD");
    // Without a length the text ended inside a sequence, so one replacement stands for all that is
    // left.
    i = j + (error.error_len ? *error.error_len : n - j);
  }
  return out;
}

std::string to_utf8_lossy(std::string&& bytes) {
  // An empty result means no error was found.
  if (!validate_utf8(bytes)) return std::move(bytes);
  return to_utf8_lossy(std::string_view(bytes));
}

std::size_t truncate_at_char_boundary(std::string_view text, std::size_t limit) {
  // Returning here also keeps text[limit] in range below. Cutting C3 A9 at 1 finds the
  // continuation byte A9 and steps back to 0.
  if (text.size() <= limit) return text.size();
  std::size_t pos = limit;
  while (pos > 0 && is_cont(static_cast<unsigned char>(text[pos])))
    --pos;
  return pos;
}

}  // namespace qelvo::encoding
