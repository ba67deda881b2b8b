/*
 * Gathers the members a turn and its usage reported into one object under "anthropic". Each is
 * copied in a fixed order and only when present, and a turn that reported none gives no value at
 * all, not an empty object.
 */
#include "providers/anthropic/detail/reply_metadata.hpp"

#include <string_view>
#include <utility>

namespace qelvo::providers::anthropic {

std::optional<json::Value> anthropic_reply_metadata(const TurnReport& turn,
                                                    const AnthropicUsage& usage) {
  json::Object inner;
  auto keep = [&inner](std::string_view name, const std::optional<json::Value>& value) {
    if (value) inner.push_back(std::string(name), *value);
  };
  keep("container", turn.container);
  // Held as a plain string, not a JSON value, so it is wrapped here instead of passing through
  // keep.
  if (turn.stop_sequence) inner.push_back("stopSequence", json::Value(*turn.stop_sequence));
  keep("stopDetails", turn.stop_details);
  keep("contextManagement", turn.context_management);
  keep("serverToolUse", usage.server_tool_use);
  keep("cacheCreation", usage.cache_creation);
  keep("serviceTier", usage.service_tier);
  keep("inferenceGeo", usage.inference_geo);
  keep("speed", usage.speed);
  keep("iterations", usage.iterations);
  if (inner.empty()) return std::nullopt;
  json::Object metadata;
  metadata.push_back("anthropic", json::Value(std::move(inner)));
  return json::Value(std::move(metadata));
}

}  // namespace qelvo::providers::anthropic
