#pragma once

// xAI's dialect of the chat-completions protocol, which its generate path and stream share, and
// the usage of its replies.

#include <string_view>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "providers/chat_completions/dialect.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::xai::detail {

// Url sources made of citations are numbered "xai-source-<n>".
inline constexpr std::string_view kXaiSourcePrefix = "xai-source-";

// xAI's dialect: its wire form, a failure inside a successful reply, reasoning as
// "reasoning_content" only, "function_call" as a tool-calls finish, citations as numbered
// sources, the prefill echo dropped, empty text as none, response blocks, provider metadata
// {"xai": {"logprobs", "refusal", then the usage's counts of the server-side tools and live
// search xAI bills, camelCased}} only when the answer gave any of them, and no raw chunks. The
// usage is read with its other members kept (`rest`), from a reply and from a chunk alike.
extern const chat_completions::Dialect kXaiDialect;

// Input: total = prompt (+ cached when the service reports more cached than prompt tokens),
// no_cache, cache_read = cached. Output: total = completion + reasoning, text, reasoning. Sums
// saturate at the 32-bit limit instead of wrapping.
[[nodiscard]] core::Usage convert_xai_usage(const chat_completions::UsageResponse& usage);

// The usage record with its five keys (and each detail record with its four) in xAI's order,
// absent values as null, then the members the record does not hold (`rest`) as sent.
[[nodiscard]] json::Value serialize_xai_usage(const chat_completions::UsageResponse& usage);

// The members of a parsed reply's or chunk's "usage" object that xAI's usage record does not
// hold, copied; none when it has no such object.
[[nodiscard]] std::optional<json::Object> xai_usage_rest(const json::Value& holder);

}  // namespace qelvo::providers::xai::detail
