#pragma once

// Sleeps and deadlines. Timeouts come from outside (milliseconds as unsigned
// 64-bit), so deadlines saturate: a duration past what steady_clock can hold
// means "no practical limit" and yields time_point::max(), never an overflow.

#include <chrono>

#include "core/async/task.hpp"

namespace qelvo::core {

using SteadyTime = std::chrono::steady_clock::time_point;

// `now + d`, saturated at SteadyTime::max(); a zero or negative `d` gives `now`.
template <class Rep, class Period>
constexpr SteadyTime deadline_after(std::chrono::duration<Rep, Period> d, SteadyTime now) noexcept {
  if (d <= std::chrono::duration<Rep, Period>::zero()) return now;
  using Exact = std::chrono::duration<long double, std::nano>;
  const auto headroom = SteadyTime::max() - now;
  if (std::chrono::duration_cast<Exact>(d) >= std::chrono::duration_cast<Exact>(headroom)) {
    return SteadyTime::max();
  }
  return now + std::chrono::duration_cast<SteadyTime::duration>(d);
}

template <class Rep, class Period>
SteadyTime deadline_after(std::chrono::duration<Rep, Period> d) noexcept {
  return deadline_after(d, std::chrono::steady_clock::now());
}

// Completes at `deadline` (at once when it has passed; never for max()).
// Cancellable through the awaiting coroutine's cancellation slot.
Task<void> sleep_until(SteadyTime deadline);

template <class Rep, class Period>
Task<void> sleep_for(std::chrono::duration<Rep, Period> d) {
  return sleep_until(deadline_after(d));
}

}  // namespace qelvo::core
