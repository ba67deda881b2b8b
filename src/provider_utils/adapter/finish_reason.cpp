/*
 * Looks up a provider's text in its table row by row; the first match wins, so a later row with
 * the same text has no effect.
 */
#include "provider_utils/adapter/finish_reason.hpp"

#include <string>

namespace qelvo::adapter {

core::FinishReason map_finish_reason(std::span<const FinishReasonRow> table, std::string_view raw,
                                     core::UnifiedFinishReason unknown) {
  core::FinishReason out{unknown, std::string(raw)};
  for (const FinishReasonRow& row : table) {
    if (row.raw == raw) {
      out.unified = row.unified;
      break;
    }
  }
  return out;
}

}  // namespace qelvo::adapter
