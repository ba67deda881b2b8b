#pragma once

// What the Mistral generate path and stream share: text and reasoning out of a message content,
// finish reasons and usage.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral::detail {

// A non-empty string content, or the joined "text" items of an array content; none otherwise.
[[nodiscard]] std::optional<std::string> mistral_message_text(
    const std::optional<json::Value>& content);
// The joined texts inside the "thinking" items of an array content; none when empty.
[[nodiscard]] std::optional<std::string> mistral_message_reasoning(
    const std::optional<json::Value>& content);

// Exact: "stop", "length" and "model_length", "content_filter", "tool_calls"; anything else is
// other. The raw text is kept.
[[nodiscard]] core::FinishReason map_mistral_finish_reason(std::string_view reason);

// Input total = prompt, cache_read = the first reported cached count (absent when 0), no_cache =
// prompt - cached (0 when more is cached than prompted); output total = completion. The raw
// usage has the six keys, absent values null.
[[nodiscard]] core::Usage convert_mistral_usage(const UsageResponse& usage);

}  // namespace qelvo::providers::mistral::detail
