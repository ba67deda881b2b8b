/*
 * Decodes base64 strictly, four characters at a time through a lookup table built at compile time,
 * and gives up on the whole text at the first group that breaks a rule. Empty text decodes to an
 * empty vector, not to a failure.
 */
#include "provider_utils/encoding/base64_decode.hpp"

#include <array>

namespace qelvo::encoding {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of 'A', so bytes outside the alphabet need -1.
  for (auto& entry : table)
    entry = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pads = 0;
    // Elsewhere '=' has no table value and fails the lookup.
    if (last) {
      if (text[i + 3] == '=') pads = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (k >= 4 - pads) {
        n <<= 6;
        continue;
      }
      const std::int8_t v = kTable[static_cast<unsigned char>(text[i + k])];
      if (v < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Canonical text leaves the bits below the last byte zero.
    if (pads == 1 && (n & 0xFF) != 0) return std::nullopt;
    // "QQ==" gives n = 0x410000 and passes as the byte 0x41; "QR==" gives 0x411000 and is refused.
    if (pads == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace qelvo::encoding
