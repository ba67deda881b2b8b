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

}  // namespace qelvo::encoding
