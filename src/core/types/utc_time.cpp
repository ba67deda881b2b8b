/*
 * Turns a count of seconds into a calendar date and time by integer arithmetic, then writes the
 * fields as padded decimal text. The text for a creation time runs through all of it: range check,
 * conversion, ISO 8601 writing, then a fixed zero offset.
 */
#include "core/types/utc_time.hpp"

namespace qelvo::core {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts days from 0000-03-01, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, which is 1 January
  // 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before.
  if (m <= 2) ++y;
}

}  // namespace

UtcDateTime utc_date_time(std::int64_t seconds) noexcept {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division truncates towards zero, so a negative remainder borrows a day: -1 gives day -1 and
  // second 86399, which is 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  UtcDateTime out;
  civil_from_days(days, out.year, out.month, out.day);
  const auto in_day = static_cast<unsigned>(rem);
  out.hour = in_day / 3600;
  out.minute = in_day % 3600 / 60;
  out.second = in_day % 60;
  return out;
}

// Digits are written backwards from the buffer's end. Its 20 places hold the largest 64-bit value,
// and padding stops there too.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[20];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (p != digits && static_cast<std::size_t>(digits + sizeof digits - p) < width)
    *--p = '0';
  out.append(p, digits + sizeof digits);
}

void append_iso8601(std::string& out, const UtcDateTime& at, Iso8601 form) {
  const bool extended = form == Iso8601::Extended;
  if (at.year < 0) out.push_back('-');
  append_padded(out, static_cast<std::uint64_t>(at.year < 0 ? -at.year : at.year), 4);
  if (extended) out.push_back('-');
  append_padded(out, at.month, 2);
  if (extended) out.push_back('-');
  append_padded(out, at.day, 2);
  out.push_back('T');
  append_padded(out, at.hour, 2);
  if (extended) out.push_back(':');
  append_padded(out, at.minute, 2);
  if (extended) out.push_back(':');
  append_padded(out, at.second, 2);
}

std::optional<std::string> unix_seconds_text(std::uint64_t created) {
  // The last second of the year 262143 lies near 8.21e12; anything beyond has no date.
  constexpr std::uint64_t kLimit = 8210298412799ULL;
  if (created > kLimit) return std::nullopt;
  const UtcDateTime at = utc_date_time(static_cast<std::int64_t>(created));
  if (at.year > 262143) return std::nullopt;
  // Every reply and every stream's first chunk carry one: written by hand (snprintf costs
  // some thousands of instructions for it).
  std::string out;
  out.reserve(32);
  // ISO 8601 wants a sign on years of more than four digits: "+10000-01-01T00:00:00+00:00".
  if (at.year > 9999) out.push_back('+');
  append_iso8601(out, at);
  out.append("+00:00");
  return out;
}

}  // namespace qelvo::core
