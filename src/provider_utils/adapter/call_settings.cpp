/*
 * Turns two caller settings into what a request can hold: an effort becomes a token budget from
 * the provider's own table, and a floating-point top-k becomes a 32-bit count, with nullopt where
 * there is no value to send.
 */
#include "provider_utils/adapter/call_settings.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qelvo::adapter {

std::optional<std::uint32_t> effort_budget(core::ReasoningEffort effort,
                                           const EffortBudgets& budgets) noexcept {
  switch (effort) {
    case core::ReasoningEffort::ProviderDefault:
    case core::ReasoningEffort::None:
      return std::nullopt;
    case core::ReasoningEffort::Minimal:
      return budgets.minimal;
    case core::ReasoningEffort::Low:
      return budgets.low;
    case core::ReasoningEffort::Medium:
      return budgets.medium;
    case core::ReasoningEffort::High:
      return budgets.high;
    case core::ReasoningEffort::XHigh:
      // Leaves the switch so that the function ends in a return; a value outside the enumerators
      // gets the xhigh budget too.
      break;
  }
  return budgets.xhigh;
}

std::optional<std::uint32_t> whole_top_k(const core::CallOptions& options,
                                         std::string_view provider,
                                         std::vector<core::Warning>* warnings) {
  if (!options.top_k) return std::nullopt;
  const double top_k = *options.top_k;
  // The range is tested before the cast, because converting a double that does not fit is
  // undefined behaviour. 40.0 gives 40, while 2.5 fails the floor test.
  if (std::isfinite(top_k) && top_k >= 0 && top_k <= 4294967295.0 && std::floor(top_k) == top_k)
    return static_cast<std::uint32_t>(top_k);
  if (warnings != nullptr)
    warnings->push_back(core::Warning::unsupported(
        "topK", fmt::format("{} takes a whole number for topK, not {}", provider, top_k)));
  return std::nullopt;
}

}  // namespace qelvo::adapter
