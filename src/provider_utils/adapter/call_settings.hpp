#pragma once
// Call settings in the forms several providers share: a reasoning effort as a thinking budget, a
// top-k bound as a whole count.

#include <cstdint>
#include <optional>

#include "core/types/options.hpp"

namespace qelvo::adapter {

// The token budget a provider gives each reasoning effort that asks for thinking.
struct EffortBudgets {
  std::uint32_t minimal = 0;
  std::uint32_t low = 0;
  std::uint32_t medium = 0;
  std::uint32_t high = 0;
  std::uint32_t xhigh = 0;
};

// The budget of `effort`; none for "none" and "provider-default", which ask for no thinking.
[[nodiscard]] std::optional<std::uint32_t> effort_budget(core::ReasoningEffort effort,
                                                         const EffortBudgets& budgets) noexcept;

// A top-k bound as the whole count an API takes, or none for a bound with a fraction, a negative
// one or one past 32 bits.
[[nodiscard]] std::optional<std::uint32_t> whole_top_k(double top_k) noexcept;

}  // namespace qelvo::adapter
