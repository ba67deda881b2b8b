#pragma once
// Standard-alphabet base64 with "=" padding (RFC 4648, section 4), both ways.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvo::encoding {

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to `out`, for callers that build a larger text such as a data URL.
void base64_encode_to(std::string& out, std::span<const std::uint8_t> bytes);

// Decodes canonical text only: "=" padding present, no white space, no URL-safe letters, and no
// stray bits in the last character. Anything else gives std::nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode_canonical(
    std::string_view text);

// Why `text` is not base64 as callers write it ("'!' at offset 0 is no base64 character"), or
// nullopt when it is. Taken: the standard and the URL-safe alphabets, "=" padding that fits the
// letters before it or none at all, line breaks and blanks anywhere (as MIME writes it), and the
// empty text. Refused: any other byte, padding inside the text, one letter over a multiple of four
// (it holds no whole byte), and padding that does not fit ("QQ=", "QUI==", "==").
[[nodiscard]] std::optional<std::string> base64_fault(std::string_view text);

// Rewrites base64 as callers write it (see base64_fault) as the canonical text that every decoder
// takes, which encodes the same bytes: blanks dropped, the URL-safe letters as the standard ones,
// the padding written out, and the bits below the last byte, which no byte holds, cleared. Text
// with a fault is left as it is, for the refusal to quote as written; returns whether it had none.
bool canonicalize_base64(std::string& text);

}  // namespace qelvo::encoding
