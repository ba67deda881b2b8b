#include "providers/anthropic/detail/reply_metadata.hpp"

#include <utility>

namespace qelvo::providers::anthropic {

std::optional<json::Value> anthropic_reply_metadata(const std::optional<json::Value>& container,
                                                    const std::optional<std::string>& stop_sequence,
                                                    const AnthropicUsage& usage) {
  json::Object inner;
  if (container) inner.push_back("container", *container);
  if (stop_sequence) inner.push_back("stopSequence", json::Value(*stop_sequence));
  if (usage.server_tool_use) inner.push_back("serverToolUse", *usage.server_tool_use);
  if (inner.empty()) return std::nullopt;
  json::Object metadata;
  metadata.push_back("anthropic", json::Value(std::move(inner)));
  return json::Value(std::move(metadata));
}

}  // namespace qelvo::providers::anthropic
