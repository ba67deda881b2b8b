#pragma once
// The UTC time texts of recordings and sessions: 2025-03-04T09:05:03.007Z (milliseconds
// truncated, the year padded to at least four digits; a clock before the Unix epoch reads as the
// epoch itself).

#include <chrono>
#include <cstdint>
#include <string>

namespace qelvo::core {

[[nodiscard]] std::string utc_timestamp_text(std::chrono::system_clock::time_point at);
[[nodiscard]] std::string utc_now_text();

// Nanoseconds since the Unix epoch, 0 for a clock before it.
[[nodiscard]] std::uint64_t unix_nanos_now();

}  // namespace qelvo::core
