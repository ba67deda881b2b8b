#include "core/recording/clock_text.hpp"

#include <fmt/format.h>

namespace qelvo::core {

std::string utc_timestamp_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  if (at < system_clock::time_point{}) at = system_clock::time_point{};
  const auto ms = time_point_cast<milliseconds>(at);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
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
