#pragma once
// Percent-encoding (RFC 3986, section 2.1), both ways. Every encoded byte is written as "%" and
// two upper-case hexadecimal digits.

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvo::encoding {

// The bytes an encoding keeps as they are; every other byte is encoded.
enum class PercentKeep : std::uint8_t {
  // Letters, digits, "-", ".", "_" and "~": a piece (a path segment, a query name or value) that
  // cannot change the structure of the URL it goes into.
  Unreserved,
  // The same and "/": a path whose segments stay apart.
  UnreservedAndSlash,
  // Visible ASCII ("!" to "~") but '"', '<', '>', '`', '{' and '}': a URL's own text, with only
  // the bytes a URL never holds raw (spaces, controls, non-ASCII, those six) encoded.
  Visible,
};

void percent_encode_to(std::string& out, std::string_view text,
                       PercentKeep keep = PercentKeep::Unreserved);
[[nodiscard]] std::string percent_encode(std::string_view text,
                                         PercentKeep keep = PercentKeep::Unreserved);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
[[nodiscard]] int hex_value(char c) noexcept;

// Every "%" followed by two hexadecimal digits (either case) becomes its byte; any other "%"
// stays as it is, and so does every other byte.
[[nodiscard]] std::string percent_decode(std::string_view text);
// The same for a form-encoded piece (application/x-www-form-urlencoded), where "+" is a space.
[[nodiscard]] std::string percent_decode_form(std::string_view text);

}  // namespace qelvo::encoding
