#include "core/types/utc_time.hpp"

namespace qelvo::core {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// `value` in decimal, zero-padded to `width` digits (20 at most).
void put_decimal(std::string& out, std::uint64_t value, std::size_t width) {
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

}  // namespace

std::optional<std::string> unix_seconds_text(std::uint64_t created) {
  // The last second of the year 262143 lies near 8.21e12; anything beyond has no date.
  constexpr std::uint64_t kLimit = 8210298412799ULL;
  if (created > kLimit) return std::nullopt;
  const auto secs = static_cast<std::int64_t>(created);
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(secs / 86400, year, month, day);
  if (year > 262143) return std::nullopt;
  const auto rem = static_cast<std::uint64_t>(secs % 86400);
  // Every reply and every stream's first chunk carry one: written by hand (snprintf costs
  // some thousands of instructions for it).
  std::string out;
  out.reserve(32);
  if (year > 9999) out.push_back('+');
  put_decimal(out, static_cast<std::uint64_t>(year), 4);
  out.push_back('-');
  put_decimal(out, month, 2);
  out.push_back('-');
  put_decimal(out, day, 2);
  out.push_back('T');
  put_decimal(out, rem / 3600, 2);
  out.push_back(':');
  put_decimal(out, rem % 3600 / 60, 2);
  out.push_back(':');
  put_decimal(out, rem % 60, 2);
  out.append("+00:00");
  return out;
}

}  // namespace qelvo::core
