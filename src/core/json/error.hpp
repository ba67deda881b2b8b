#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qelvo::json {

class Value;

// A place in a JSON text: line counted from 1, column = bytes into the line (the column of the
// last byte read, so the start of a line is column 0 and the first byte is column 1).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

// The one failure of the JSON module: a syntax or input failure of the parser, or a failure of
// mapping a value onto a record. `message` never contains the position; to_string() adds it.
struct Error {
  enum class Category {
    Syntax,  // malformed text, recursion limit, invalid UTF-8, trailing characters
    Eof,     // the text ended inside a value
    Data,    // the text is JSON but does not fit the record (missing field, invalid type, ...)
    Io,      // reading the input itself failed
  };

  Category category = Category::Data;
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when the failure has a position.
  std::string to_string() const;
  // True for record-mapping failures, which callers report as invalid data rather than bad JSON.
  bool is_data() const { return category == Category::Data; }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Expected = std::expected<T, Error>;

// Builders of the record-mapping failure texts; all have Category::Data and no position (the
// text-path reader adds it). A `place` names the record of a caller's that holds the failure
// ("missing field `name` in `tools[0]`").
Error missing_field(std::string_view key, std::string_view place = {});
Error duplicate_field(std::string_view key);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a`" / "... expected `a` or `b`" / "... expected one of `a`,
// `b`, `c`" / "unknown variant `x`, there are no variants"; with a place, "unknown variant `x` in
// `prompt[0].content[1]`, expected ...".
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                      std::string_view place = {});
// "unknown field `x`, expected ..." in the same list style (for readers that refuse unknown keys).
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error custom(std::string message);

// How a failure text names the value that was found: "null", "boolean `true`", "integer `-5`",
// "floating point `1.5`", "string \"...\"", "sequence", "map".
std::string describe(const Value& value);
// The same descriptions for scalars that are not held in a Value.
std::string describe_string(std::string_view text);
// The text in double quotes with quotes, backslashes and control characters escaped, as the
// failure descriptions show found strings.
std::string quoted_debug(std::string_view text);
std::string describe_double(double value);

// The refusal of a caller's value at `path` ("timeout.total_ms",
// "provider_options.openai.dimensions"): "invalid type for `<path>`: <found>, expected
// <expected>", and "invalid value for `<path>`: ..." for a value of the right type outside what
// is taken. The reader and the provider adapters word it alike. An array or object given is named
// so ("invalid type for `tools`: object, expected an array"); inside a header map ("headers",
// "providers[0].headers.Authorization") any other value is named by its kind alone
// ("string [REDACTED]"): it may be a credential under any name.
// An empty path is the record itself: "invalid type: array, expected an object". A record's
// array form of the wrong length: "invalid length for `timeout`: array of 1 element, expected an
// array of 3 elements".
std::string wrong_type_text(std::string_view path, const Value& found, std::string_view expected);
std::string wrong_value_text(std::string_view path, const Value& found, std::string_view expected);
std::string wrong_length_text(std::string_view path, std::size_t length, std::string_view expected);

// Joins pieces of text into one string. Failure texts are built with it rather than with
// `"literal" + std::string(...)`, which trips GCC 12's false -Wrestrict alarm at -O2 and above.
std::string cat(std::initializer_list<std::string_view> parts);

// A double the way failure texts show it: shortest round-trip digits in plain decimal notation,
// with ".0" added to whole numbers ("12.0", "0.00000015", "1000000000000000000000.0").
std::string display_double(double value);

}  // namespace qelvo::json
