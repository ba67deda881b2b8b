#include "core/encoding/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace qelvo::encoding {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each letter of the alphabet, -1 for every other byte.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kTable = make_table();

// The value of a letter of either alphabet, -1 for every other byte.
int letter_value(char c) {
  if (c == '-') return 62;
  if (c == '_') return 63;
  return kTable[static_cast<unsigned char>(c)];
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string shown_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", byte);
}

// The padding that `letters` take at the end: the count of letters left over a multiple of four
// decides it (two take "==", three "=", none none), and leaving it out is taken too.
constexpr std::array<std::string_view, 4> kPaddingTaken{"none", "", "two or none", "one or none"};
constexpr std::array<std::size_t, 4> kPadding{0, 0, 2, 1};

}  // namespace

void base64_encode_to(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    *p++ = kAlphabet[(n >> 18) & 63];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = kAlphabet[(n >> 6) & 63];
    *p++ = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t n = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
  *p++ = kAlphabet[(n >> 18) & 63];
  *p++ = kAlphabet[(n >> 12) & 63];
  *p++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
  *p++ = '=';
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode_to(out, bytes);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pads = 0;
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
    if (pads == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::optional<std::string> base64_fault(std::string_view text) {
  std::size_t letters = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_blank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (letter_value(c) < 0)
      return fmt::format("{} at offset {} is no base64 character", shown_byte(c), i);
    if (padding > 0) return fmt::format("'=' before offset {} is padding inside the text", i);
    ++letters;
  }
  if (padding > 2) return fmt::format("it ends in {} '=', where padding is at most two", padding);
  // Every four letters make three bytes; one letter over holds no whole byte.
  const std::size_t over = letters % 4;
  if (over == 1)
    return fmt::format("its {} letters leave one over, which holds no whole byte", letters);
  if (padding != 0 && padding != kPadding[over])
    return fmt::format("it ends in {} '=' after {} letters, which take {}", padding, letters,
                       kPaddingTaken[over]);
  return std::nullopt;
}

bool canonicalize_base64(std::string& text) {
  if (base64_fault(text)) return false;
  std::size_t letters = 0;
  for (const char c : text) {
    if (is_blank(c) || c == '=') continue;
    text[letters++] = kAlphabet[static_cast<std::size_t>(letter_value(c))];
  }
  text.resize(letters);
  const std::size_t over = letters % 4;
  if (over == 0) return true;
  // The last letter holds 4 (of two) or 2 (of three) bits that no byte has: decoders that check
  // refuse them set, the others drop them.
  const int kept_bits = over == 2 ? 0x30 : 0x3C;
  char& last = text.back();
  last = kAlphabet[static_cast<std::size_t>(letter_value(last) & kept_bits)];
  text.append(kPadding[over], '=');
  return true;
}

}  // namespace qelvo::encoding
