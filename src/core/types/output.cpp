/*
 * Turns finish reasons and token counts into names and JSON values, whose layout comes from the
 * header's Enum and Record specialisations.
 */
#include "core/types/output.hpp"

namespace qelvo::core {

std::string_view finish_reason_name(UnifiedFinishReason reason) noexcept {
  // The index is unchecked, so `reason` must be one of the declared enumerators.
  return json::Enum<UnifiedFinishReason>::names[static_cast<std::size_t>(reason)];
}

json::Value finish_reason_to_value(UnifiedFinishReason reason) {
  return json::Value(finish_reason_name(reason));
}

json::Value token_usage_to_value(const TokenUsage& usage) {
  return json::to_value(usage);
}

json::Value usage_to_value(const Usage& usage) {
  return json::to_value(usage);
}

}  // namespace qelvo::core
