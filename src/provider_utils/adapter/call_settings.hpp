#pragma once
// Call settings in the forms several providers share: a reasoning effort as a thinking budget, a
// top-k bound as a whole count.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/types/options.hpp"
#include "core/types/output.hpp"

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

// The call's top-k bound as the whole count an API declares for it, or none: for a call without
// one, and for a bound with a fraction, a negative one or one past 32 bits, which has no such
// form and is warned about in `warnings` (when given) as Unsupported "topK" `<provider> takes a
// whole number for topK, not <bound>`.
[[nodiscard]] std::optional<std::uint32_t> whole_top_k(const core::CallOptions& options,
                                                       std::string_view provider,
                                                       std::vector<core::Warning>* warnings);

}  // namespace qelvo::adapter
