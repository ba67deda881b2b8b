#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qelvo::encoding {

// Decodes canonical standard-alphabet base64: "=" padding present, no white space, no URL-safe
// letters, and no stray bits in the last character. Anything else gives std::nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode_canonical(
    std::string_view text);

}  // namespace qelvo::encoding
