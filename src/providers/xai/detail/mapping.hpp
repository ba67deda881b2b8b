#pragma once

// What the xAI generate path and stream share: finish reasons, usage, source ids from citations,
// the assistant-prefill echo test, and the mapping of a whole reply.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai::detail {

// Exact: "stop", "length", "content_filter", "tool_calls" and "function_call"; anything else is
// other. The raw text is kept as it came.
[[nodiscard]] core::FinishReason map_xai_finish_reason(std::string_view reason);

// Input: total = prompt (+ cached when the service reports more cached than prompt tokens),
// no_cache, cache_read = cached. Output: total = completion + reasoning, text, reasoning. Sums
// saturate at the 32-bit limit instead of wrapping.
[[nodiscard]] core::Usage convert_xai_usage(const XaiUsageResponse& usage);

// The usage of a reply or stream that reported none: the six counts above all 0, no raw value.
[[nodiscard]] core::Usage zero_xai_usage();

// The usage record with its five keys (and each detail record with its four) in declaration
// order, absent values as null.
[[nodiscard]] json::Value serialize_xai_usage(const XaiUsageResponse& usage);

// "xai-source-<n>", n from one process-wide counter shared by every reply and stream.
[[nodiscard]] std::string next_xai_source_id();

// True when `text` only repeats the assistant prefill that ends the request's messages: the last
// message is {"role": "assistant", "content": <the same string>}.
[[nodiscard]] bool is_prefill_echo(const json::Array& messages, std::string_view text);

// The content, finish reason, usage and response metadata of a reply whose first choice is
// `choice`; `messages` is the request's "messages" array.
void map_xai_reply(XaiChatResponse& reply, XaiChoice& choice, const json::Array& messages,
                   core::LanguageModelGenerateResult& result);

}  // namespace qelvo::providers::xai::detail
