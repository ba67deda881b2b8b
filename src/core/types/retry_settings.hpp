#pragma once

#include <chrono>
#include <cstdint>

namespace qelvo::core {

// What every provider configuration copies into each HTTP request; the transport's retry loop
// waits base_delay * backoff_factor^attempt between attempts and gives up after max_retries.
struct RetrySettings {
  std::chrono::milliseconds base_delay{std::chrono::seconds(2)};
  std::uint32_t max_retries = 2;
  std::uint32_t backoff_factor = 2;

  friend bool operator==(const RetrySettings&, const RetrySettings&) = default;
};

// The settings every provider constructor starts from: 2 seconds, 2 retries, factor 2.
[[nodiscard]] constexpr RetrySettings default_retry_settings() noexcept {
  return RetrySettings{};
}

}  // namespace qelvo::core
