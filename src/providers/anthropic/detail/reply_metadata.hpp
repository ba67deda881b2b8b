#pragma once

// What a turn reports beside its content and usage, kept for the caller's next call and bill.

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

// What a turn reports of itself beside its content, each member as received; absent where the
// turn did not report it. A whole reply holds it at once, a stream gathers it from its start and
// its message deltas.
struct TurnReport {
  std::optional<json::Value> container;  // the code-execution container the turn ran in
  std::optional<std::string> stop_sequence;
  std::optional<json::Value> stop_details;        // a refusal's category and explanation
  std::optional<json::Value> context_management;  // the context edits the API applied
};

// {"anthropic": {"container", "stopSequence", "stopDetails", "contextManagement",
// "serverToolUse", "cacheCreation", "serviceTier", "inferenceGeo", "speed", "iterations"}}: the
// report's members, then from the usage the billed server tool requests, the cache writes by
// lifetime (each lifetime billed at its own rate), the service tier, the region and speed mode
// that served the turn (each priced apart) and its iterations. A later call reuses the container by
// its id. Each member only when the turn reported it, its value as received; none when it reported
// none of them. A whole reply and the stream of the same turn give the same value.
[[nodiscard]] std::optional<json::Value> anthropic_reply_metadata(const TurnReport& turn,
                                                                  const AnthropicUsage& usage);

}  // namespace qelvo::providers::anthropic
