#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qelvo::encoding {

// Standard-alphabet base64 with "=" padding (RFC 4648, section 4).
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to `out`, for callers that build a larger text such as a data URL.
void base64_encode_to(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace qelvo::encoding
