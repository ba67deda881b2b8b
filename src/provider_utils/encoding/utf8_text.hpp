#pragma once
// UTF-8 checks and repairs shared by the SSE reader, the error-body reader and the exchange
// records. All work on raw bytes held in std::string / std::string_view.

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
