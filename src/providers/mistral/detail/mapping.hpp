#pragma once

// What the Mistral generate path and stream share: its dialect of the chat-completions protocol,
// text and reasoning out of a message content, and usage.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "providers/chat_completions/dialect.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::mistral::detail {

// Mistral's dialect: its wire form, reasoning only in the content's "thinking" items (and before
// the text), "model_length" as a length finish, empty text as none, alternating blocks, the
// "mistral" metadata {"logprobs"} (a reply's only when it has logprobs, a stream's Finish always,
// empty without them) and no raw chunks.
extern const chat_completions::Dialect kMistralDialect;

// A non-empty string content, or the joined "text" items of an array content; none otherwise.
[[nodiscard]] std::optional<std::string> mistral_message_text(
    const std::optional<json::Value>& content);
// The joined texts inside the "thinking" items of an array content; none when empty.
[[nodiscard]] std::optional<std::string> mistral_message_reasoning(
    const std::optional<json::Value>& content);

// Input total = prompt, cache_read = the first reported cached count (absent when 0), no_cache =
// prompt - cached (0 when more is cached than prompted); output total = completion. The raw
// usage has the six keys, absent values null.
[[nodiscard]] core::Usage convert_mistral_usage(const chat_completions::UsageResponse& usage);

}  // namespace qelvo::providers::mistral::detail
