#pragma once

// What the xAI generate path and stream share: its dialect of the chat-completions protocol, the
// usage of its records, and its records as the chat-completions mapping and handler read them.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai::detail {

// Url sources made of citations are numbered "xai-source-<n>".
inline constexpr std::string_view kXaiSourcePrefix = "xai-source-";

// xAI's dialect: reasoning as "reasoning_content" only, "function_call" as a tool-calls finish,
// citations as numbered sources, the prefill echo dropped, response blocks and no "openai"
// metadata.
inline const chat_completions::ProviderProfile kXaiDialect{
    .reasoning_members = chat_completions::ProviderProfile::ReasoningMembers::reasoning_content,
    .extra_finish_reasons = {{"function_call", core::UnifiedFinishReason::ToolCalls}},
    .metadata_key = std::nullopt,
    .citation_source_prefix = std::string(kXaiSourcePrefix),
    .drop_prefill_echo = true,
    .empty_text_is_none = true,
    .response_blocks = true,
};

// Input: total = prompt (+ cached when the service reports more cached than prompt tokens),
// no_cache, cache_read = cached. Output: total = completion + reasoning, text, reasoning. Sums
// saturate at the 32-bit limit instead of wrapping.
[[nodiscard]] core::Usage convert_xai_usage(const XaiUsageResponse& usage);

// The usage record with its five keys (and each detail record with its four) in declaration
// order, absent values as null.
[[nodiscard]] json::Value serialize_xai_usage(const XaiUsageResponse& usage);

// A reply with at least one choice as the chat-completions mapping reads it (its members moved
// out): the first choice, the usage mapped (every count 0 without one), the citations.
[[nodiscard]] chat_completions::ChatReply xai_chat_reply(XaiChatResponse& reply);

// A stream chunk as the chat-completions handler reads it (its members moved out), usage mapped.
[[nodiscard]] chat_completions::FullChunk xai_full_chunk(XaiStreamChunk& chunk);

}  // namespace qelvo::providers::xai::detail
