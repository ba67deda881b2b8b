/*
 * Fixes one steady-clock deadline at construction and converts it back to remaining milliseconds
 * each time a child's options are prepared.
 */
#include "core/wrappers/total_budget.hpp"

#include <chrono>

namespace qelvo::core {

TotalBudget::TotalBudget(const CallOptions& options) {
  if (!options.timeout || !options.timeout->total_ms) return;
  total_ms_ = *options.timeout->total_ms;
  deadline_ = deadline_after(std::chrono::duration<std::uint64_t, std::milli>(*total_ms_));
}

bool TotalBudget::spent() const {
  // total_ms_ is tested first because deadline_ holds no real deadline without a total.
  return total_ms_ && std::chrono::steady_clock::now() >= deadline_;
}

CoreError TotalBudget::timeout_error() const {
  return CoreError::timeout("total timeout after " + std::to_string(total_ms_.value_or(0)) + "ms");
}

void TotalBudget::limit(CallOptions& child) const {
  if (!total_ms_) return;
  std::uint64_t remaining = *total_ms_;  // a deadline past the clock's range never comes nearer
  if (deadline_ != SteadyTime::max()) {
    const auto left = deadline_ - std::chrono::steady_clock::now();
    // Rounded up: a child is never told that no time is left while some is.
    remaining = left <= SteadyTime::duration::zero()
                    ? 0
                    : static_cast<std::uint64_t>(
                          std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  // Only the total is overwritten; whatever else an existing timeout holds stays as it is.
  if (!child.timeout) child.timeout.emplace();
  child.timeout->total_ms = remaining;
}

const CallOptions& TotalBudget::for_child(const CallOptions& options) {
  if (!total_ms_) return options;
  // The copy is made once, from the first options passed, and later calls only refresh its total,
  // so one budget must serve one set of options.
  if (!child_) child_.emplace(clone_call_options(options));
  limit(*child_);
  return *child_;
}

}  // namespace qelvo::core
