#pragma once
// UTF-8: the one reading of a character that every reader here uses (the JSON parser, the SSE
// reader, the error-body reader, the exchange records, white-space trimming), and the checks and
// repairs built on it. All work on raw bytes held in std::string / std::string_view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvo::encoding {

// Where a byte sequence stops being UTF-8: the index of the first byte of the bad sequence and the
// length (1 to 3) of that sequence, or no length when the text ends inside a sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  bool operator==(const Utf8Error&) const = default;
};

// The length (1 to 4) of the character that starts at s[i] (i < n) when it is well-formed (the
// Unicode standard's table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF), else 0
// with `error`, when given, filled: `valid_up_to` is i and `error_len` the length of the maximal
// ill-formed subpart, or none when the text ends inside the character.
inline std::size_t utf8_char_length(const unsigned char* s, std::size_t n, std::size_t i,
                                    Utf8Error* error = nullptr) noexcept {
  const unsigned char b0 = s[i];
  if (b0 < 0x80) return 1;
  const auto fail = [&](std::optional<std::uint8_t> len) {
    if (error != nullptr) *error = Utf8Error{i, len};
    return std::size_t{0};
  };
  std::size_t width = 0;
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
    if ((s[i + k] & 0xC0) != 0x80) return fail(static_cast<std::uint8_t>(k));
  }
  return width;
}

// One character read from text.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes read, at least 1
};

// The character at text[i] (i < text.size()). Bytes that are no character read as U+FFFD: the
// maximal ill-formed subpart, or the rest of the text when it ends inside a character.
[[nodiscard]] Utf8Char decode_utf8_at(std::string_view text, std::size_t i) noexcept;

// Whether `bytes` is valid UTF-8 (as validate_utf8 judges it), sixteen bytes at a time where the
// processor can: long text in any script is checked in one pass without a branch per character.
[[nodiscard]] bool is_utf8(std::string_view bytes) noexcept;

// std::nullopt when `bytes` is valid UTF-8, else the first error.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// The decoder's standard text of an error: "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
std::string utf8_error_text(const Utf8Error& error);

// `bytes` as UTF-8 text in which every ill-formed sequence is replaced by U+FFFD, one replacement
// per maximal ill-formed subpart.
std::string to_utf8_lossy(std::string_view bytes);
// The same, reusing `bytes` without copying when it is already valid.
std::string to_utf8_lossy(std::string&& bytes);

// The length of the longest prefix of `text` of at most `limit` bytes that does not end inside a
// character: steps back from `limit` over UTF-8 continuation bytes (0x80-0xBF).
std::size_t truncate_at_char_boundary(std::string_view text, std::size_t limit);

}  // namespace qelvo::encoding
