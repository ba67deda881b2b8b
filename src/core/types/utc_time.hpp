#pragma once
// UTC times as text: the one conversion from a count of seconds to a calendar date, and the
// ISO 8601 writing that the results, recordings, logs and request signatures build their own
// formats from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qelvo::core {

// The date (proleptic Gregorian calendar) and time of day of one UTC second.
struct UtcDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// The UTC date and time of `seconds` since the Unix epoch; a negative count lies before it.
[[nodiscard]] UtcDateTime utc_date_time(std::int64_t seconds) noexcept;

// `value` in decimal, zero-padded to at least `width` digits (20 at most).
void append_padded(std::string& out, std::uint64_t value, std::size_t width);

// The ISO 8601 forms of a date and time: extended "2024-05-01T12:00:00" or basic
// "20240501T120000". The year has at least four digits, and a "-" before them when negative.
enum class Iso8601 : std::uint8_t { Extended, Basic };
void append_iso8601(std::string& out, const UtcDateTime& at, Iso8601 form = Iso8601::Extended);

// Seconds since the Unix epoch in RFC 3339 with whole seconds and "+00:00"; absent outside the
// years -262144 to 262143.
[[nodiscard]] std::optional<std::string> unix_seconds_text(std::uint64_t created);

}  // namespace qelvo::core
