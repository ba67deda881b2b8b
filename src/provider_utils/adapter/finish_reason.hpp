#pragma once
// A provider's finish reasons as a table: each text the provider sends and what it means. Every
// provider's mapping is its table and one call, so that no two spell out the same lookup.

#include <span>
#include <string_view>

#include "core/types/output.hpp"

namespace qelvo::adapter {

struct FinishReasonRow {
  std::string_view raw;
  core::UnifiedFinishReason unified;
};

// The reason of the row whose text equals `raw` exactly (case counts), else `unknown`; the result
// keeps `raw` as received either way.
[[nodiscard]] core::FinishReason map_finish_reason(
    std::span<const FinishReasonRow> table, std::string_view raw,
    core::UnifiedFinishReason unknown = core::UnifiedFinishReason::Other);

}  // namespace qelvo::adapter
