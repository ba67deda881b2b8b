/*
 * Percent-encodes and decodes bytes. Encoding looks each byte up in a table built at compile time
 * for the chosen keep mode, and writes kept bytes as they are and others as '%' with two
 * upper-case hex digits. Both decoders share one loop and differ only in how they take '+'.
 */
#include "core/encoding/percent.hpp"

#include <array>

namespace qelvo::encoding {

namespace {

using KeepTable = std::array<bool, 256>;

constexpr KeepTable make_table(PercentKeep keep) {
  KeepTable table{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    switch (keep) {
      case PercentKeep::Unreserved:
        table[c] = unreserved;
        break;
      case PercentKeep::UnreservedAndSlash:
        table[c] = unreserved || c == '/';
        break;
      case PercentKeep::Visible:
        // '%' counts as visible, so escapes already in the text pass through: "a b%20" becomes
        // "a%20b%20".
        table[c] = c >= 0x21 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '`' &&
                   c != '{' && c != '}';
        break;
    }
  }
  return table;
}

// percent_encode_to indexes this by the numeric value of the mode, so the rows must keep the order
// of the enumerators.
constexpr std::array<KeepTable, 3> kKeep = {make_table(PercentKeep::Unreserved),
                                            make_table(PercentKeep::UnreservedAndSlash),
                                            make_table(PercentKeep::Visible)};

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A cut or malformed escape is no error: "%4" and "%zz" are copied as they stand. Decoded
    // bytes are not scanned again, so "%2541" gives "%41", and "%2B" stays '+' even in form mode.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
  }
  return out;
}

}  // namespace

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void percent_encode_to(std::string& out, std::string_view text, PercentKeep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const KeepTable& kept = kKeep[static_cast<std::size_t>(keep)];
  for (const char ch : text) {
    // Plain char may be signed, and a byte from 0x80 up would then give a wrong index. Byte 0xE9
    // splits into 14 and 9, written "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (kept[c]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string percent_encode(std::string_view text, PercentKeep keep) {
  std::string out;
  out.reserve(text.size());
  percent_encode_to(out, text, keep);
  return out;
}

std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

std::string percent_decode_form(std::string_view text) {
  return decode(text, true);
}

}  // namespace qelvo::encoding
