#pragma once

// What the Mistral generate path and stream share: its dialect of the chat-completions protocol,
// text and reasoning out of a message content, and usage.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral::detail {

// Mistral's dialect: reasoning only in the content's "thinking" items (and before the text),
// "model_length" as a length finish, empty text as none, alternating blocks and empty "mistral"
// metadata on the stream's Finish.
inline const chat_completions::ProviderProfile kMistralDialect{
    .reasoning_members = chat_completions::ProviderProfile::ReasoningMembers::none,
    .extra_finish_reasons = {{"model_length", core::UnifiedFinishReason::Length}},
    .metadata_key = std::string("mistral"),
    .empty_text_is_none = true,
    .reply_reasoning_first = true,
    .alternating_blocks = true,
};

// A non-empty string content, or the joined "text" items of an array content; none otherwise.
[[nodiscard]] std::optional<std::string> mistral_message_text(
    const std::optional<json::Value>& content);
// The joined texts inside the "thinking" items of an array content; none when empty.
[[nodiscard]] std::optional<std::string> mistral_message_reasoning(
    const std::optional<json::Value>& content);

// Input total = prompt, cache_read = the first reported cached count (absent when 0), no_cache =
// prompt - cached (0 when more is cached than prompted); output total = completion. The raw
// usage has the six keys, absent values null.
[[nodiscard]] core::Usage convert_mistral_usage(const UsageResponse& usage);

}  // namespace qelvo::providers::mistral::detail
