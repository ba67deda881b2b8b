#pragma once
// A wrapper's caller gives one total timeout for the whole call, however many children the
// wrapper asks: each child is given what remains of it when the child starts, so that the
// children's own deadlines, which count from their own start, add up to no more than the total.

#include <optional>

#include "core/runtime/timer.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {

class TotalBudget {
 public:
  // The clock starts now; options without a total timeout give a budget that never runs out.
  explicit TotalBudget(const CallOptions& options);

  // Whether the total has run out (never without one).
  [[nodiscard]] bool spent() const;
  // The failure of a call whose total ran out before its next child could start.
  [[nodiscard]] CoreError timeout_error() const;
  // Sets the total timeout of a child's own options to what remains now (they are left as they
  // are without a total).
  void limit(CallOptions& child) const;
  // The options for the next child: `options` themselves without a total, else a copy kept here
  // (valid until the next call) whose total is what remains now.
  [[nodiscard]] const CallOptions& for_child(const CallOptions& options);

 private:
  std::optional<std::uint64_t> total_ms_;
  SteadyTime deadline_{};
  std::optional<CallOptions> child_;
};

}  // namespace qelvo::core
