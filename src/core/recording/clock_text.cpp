/*
 * Turns system clock readings into UTC text and a nanosecond count, with times before the epoch
 * read as zero.
 */
#include "core/recording/clock_text.hpp"

#include "core/types/utc_time.hpp"

namespace qelvo::core {

std::string utc_timestamp_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Without this, an earlier time would give a negative remainder below, which becomes huge as
  // unsigned.
  if (at < system_clock::time_point{}) at = system_clock::time_point{};
  const auto ms = time_point_cast<milliseconds>(at).time_since_epoch().count();
  std::string out;
  out.reserve(32);
  append_iso8601(out, utc_date_time(ms / 1000));
  out.push_back('.');
  // 1234007 ms gives second 1234 and the digits 007.
  append_padded(out, static_cast<std::uint64_t>(ms % 1000), 3);
  out.push_back('Z');
  return out;
}

std::string utc_now_text() {
  return utc_timestamp_text(std::chrono::system_clock::now());
}

std::uint64_t unix_nanos_now() {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace qelvo::core
