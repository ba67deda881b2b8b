/*
 * Builds the texts and error values that describe JSON data which does not fit what a reader
 * expects. One group of functions returns Data errors without a position, made from pieces the
 * caller has already worded; to_string adds line and column once a position is set. The other
 * group returns plain text from a path and the value found there, and the path decides whether
 * that value may be quoted. Both rest on the same joining helper and on describe(), which turns a
 * value into words. Nothing here keeps state between calls.
 */
#include "core/json/error.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/encoding/ascii_case.hpp"
#include "core/encoding/redaction.hpp"
#include "core/json/value.hpp"

namespace qelvo::json {

// Adds up the sizes first so that the result is allocated at most once. The parts are only views,
// but temporaries such as std::to_string(...) in a caller's list live until the call's full
// expression ends, and the returned string owns its copy.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts)
    n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts)
    out.append(p);
  return out;
}

std::string Error::to_string() const {
  if (!position) return message;
  return cat({message, " at line ", std::to_string(position->line), " column ",
              std::to_string(position->column)});
}

namespace {
Error data(std::string message) {
  return Error{Error::Category::Data, std::move(message), {}};
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  // Callers handle an empty list before coming here, since it would yield "one of " with nothing
  // after it.
  std::string out;
  if (names.size() == 1) {
    out = cat({"`", names[0], "`"});
  } else if (names.size() == 2) {
    out = cat({"`", names[0], "` or `", names[1], "`"});
  } else {
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += "`";
      out += names[i];
      out += "`";
    }
  }
  return out;
}

// "\u{1b}": the code point in lower-case hex without leading zeros.
void append_hex(std::string& out, std::uint32_t cp) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back('u');
  out.push_back('{');
  if (cp >= 16) out.push_back(digits[(cp >> 4) & 15]);
  out.push_back(digits[cp & 15]);
  out.push_back('}');
}
}  // namespace

Error missing_field(std::string_view key, std::string_view place) {
  if (place.empty()) return data(cat({"missing field `", key, "`"}));
  return data(cat({"missing field `", key, "` in `", place, "`"}));
}

Error duplicate_field(std::string_view key) {
  return data(cat({"duplicate field `", key, "`"}));
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return data(cat({"invalid type: ", found, ", expected ", expected}));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return data(cat({"invalid value: ", found, ", expected ", expected}));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return data(cat({"invalid length ", std::to_string(length), ", expected ", expected}));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                      std::string_view place) {
  // The opening is built apart because both endings below share it, whether or not a place is
  // named.
  const std::string named = place.empty() ? cat({"unknown variant `", name, "`"})
                                          : cat({"unknown variant `", name, "` in `", place, "`"});
  if (expected.empty()) return data(cat({named, ", there are no variants"}));
  return data(cat({named, ", expected ", one_of(expected)}));
}

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return data(cat({"unknown field `", name, "`, there are no fields"}));
  return data(cat({"unknown field `", name, "`, expected ", one_of(expected)}));
}

Error custom(std::string message) {
  return data(std::move(message));
}

std::string display_double(double value) {
  // NaN and the infinities go first: their to_chars text has no digits or exponent for the code
  // below to take apart.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits, laid out in plain notation (zeros fill up to the point).
  char buf[64];
  // Scientific form keeps the text short whatever the magnitude: 17 digits, a point, a sign and an
  // exponent come to 24 characters at most. Plain notation of 1e308 would not fit the buffer, so
  // its zeros are added to the string instead.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  std::string out;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits.push_back(*p);
  int exponent = 0;
  // p stands at the 'e'. from_chars accepts a minus sign but not a plus, so a plus is stepped
  // over: "e+03" is read from "03", "e-04" from "-04".
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
  if (digits == "0") exponent = 0;
  const int point = exponent + 1;  // digits before the decimal point
  const int length = static_cast<int>(digits.size());
  // 1500 arrives as "1.5e+03": digits "15", point 4, length 2, so two zeros are added and the
  // result is "1500.0". The ".0" keeps a whole double distinct from an integer in the message.
  if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0) {
    // 12.5 arrives as "1.25e+01": digits "125" and point 2 put the decimal point after "12".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    // 0.00025 arrives as "2.5e-04": digits "25" and point -3 give three zeros after "0.", then the
    // digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

std::string describe_double(double value) {
  return cat({"floating point `", display_double(value), "`"});
}

// The string in double quotes with backslash escapes for quotes, backslashes and control
// characters, the way failure texts quote what they found.
std::string describe_string(std::string_view text) {
  return "string " + quoted_debug(text);
}

// Works byte by byte. Bytes from 0x80 up are copied as they are, except for the C1 pair handled
// below, so other UTF-8 text stays readable.
std::string quoted_debug(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 10);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_hex(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // C1 control characters (U+0080..U+009F) are escaped too.
          append_hex(out, static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

namespace {

// Whether `path` ("headers", "providers[0].headers.X-Key", "extra_headers") names a header map or
// a value inside one: what stands there may be a credential, whatever its name or type.
bool in_header_map(std::string_view path) {
  // Checks every segment, not just the last, so that a value below the map counts as well.
  // "providers[0].headers.X-Key" is cut into "providers", "0]" and "headers", where it matches.
  // Only the end of a segment is compared, which is how "extra_headers" is caught. An empty path
  // gives one empty segment and no match.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(".[", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.ends_with(']')) segment.remove_suffix(1);
    constexpr std::size_t kHeaders = sizeof("headers") - 1;
    if (segment.size() >= kHeaders &&
        encoding::lower_at(segment.data() + segment.size() - kHeaders, kHeaders, "headers"))
      return true;
    start = end + 1;
  }
  return false;
}

// What a refusal at `path` says it found: containers by the names JSON gives them, as the
// expectations beside them do ("array, expected an object"), not by the reader's own "sequence"
// and "map"; other values described, or in a header map by their kind alone.
std::string describe_at(std::string_view path, const Value& found) {
  // Containers are named before the header check because their kind reveals none of their
  // contents.
  if (found.is_array()) return "array";
  if (found.is_object()) return "object";
  if (!in_header_map(path)) return describe(found);
  // Each kind that carries data needs its own case here: one left to the default would be quoted
  // in full by describe(), which knows no path.
  switch (found.kind()) {
    case Kind::Bool:
      return cat({"boolean ", encoding::kRedacted});
    case Kind::Int:
    case Kind::UInt:
      return cat({"integer ", encoding::kRedacted});
    case Kind::Double:
      return cat({"floating point ", encoding::kRedacted});
    case Kind::String:
      return cat({"string ", encoding::kRedacted});
    default:
      return describe(found);  // "null" quotes nothing
  }
}

}  // namespace

namespace {
// "invalid <what> for `<path>`: ", or "invalid <what>: " for the record itself.
std::string refusal_head(std::string_view what, std::string_view path) {
  if (path.empty()) return cat({"invalid ", what, ": "});
  return cat({"invalid ", what, " for `", path, "`: "});
}
}  // namespace

// For a string at "headers.X-Key" the text names the path and says "string" with the redaction
// mark; the same string at "name" is quoted.
std::string wrong_type_text(std::string_view path, const Value& found, std::string_view expected) {
  return cat({refusal_head("type", path), describe_at(path, found), ", expected ", expected});
}

std::string wrong_value_text(std::string_view path, const Value& found, std::string_view expected) {
  return cat({refusal_head("value", path), describe_at(path, found), ", expected ", expected});
}

std::string wrong_length_text(std::string_view path, std::size_t length,
                              std::string_view expected) {
  // The count is that of the array found, with the singular for exactly one, so an empty array
  // reads "array of 0 elements".
  return cat({refusal_head("length", path), "array of ", std::to_string(length),
              length == 1 ? " element" : " elements", ", expected ", expected});
}

// Quotes scalars in full, so text about a value that may sit in a header map has to go through
// describe_at instead.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return cat({"integer `", std::to_string(value.int_unchecked()), "`"});
    case Kind::UInt:
      return cat({"integer `", std::to_string(value.uint_unchecked()), "`"});
    case Kind::Double:
      return describe_double(value.double_unchecked());
    case Kind::String:
      return describe_string(value.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only by a kind outside the listed ones. The switch has no default, which lets
  // compilers warn when a new Kind lacks a case.
  return "null";
}

}  // namespace qelvo::json
