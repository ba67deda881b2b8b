#pragma once

// What a turn reports beside its content and usage, kept for the caller's next call and bill.

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

// {"anthropic": {"container", "stopSequence", "serverToolUse"}}: the code-execution container
// the turn ran in (a later call reuses it by its id), the caller's stop sequence that matched,
// and the server tool requests billed (`usage.server_tool_use`). Each member only when the turn
// reported it, its value as received; none when it reported none of them. A whole reply and the
// stream of the same turn give the same value.
[[nodiscard]] std::optional<json::Value> anthropic_reply_metadata(
    const std::optional<json::Value>& container, const std::optional<std::string>& stop_sequence,
    const AnthropicUsage& usage);

}  // namespace qelvo::providers::anthropic
