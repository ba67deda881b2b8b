#pragma once
// How the replay reads a recorded reply or chunk that the chat-completions reader refuses: a
// trimmed or hand-made recording, or one of an endpoint that leaves members out. Only the members
// a replay needs are read, each when it has the expected type and passed over otherwise, so that
// such a recording still replays.

#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::replay {

// The "usage" of a body or chunk: the prompt and completion totals, the cached prompt tokens and
// the reasoning tokens, each when it is a whole number of at least 0, and the usage object as raw
// value; no counts when it is absent or null. A count of 2^32 or more fails.
[[nodiscard]] core::Result<core::Usage> replay_usage(const json::Value& object);

// The chat-completions reasons, and "error".
[[nodiscard]] core::FinishReason map_replay_finish_reason(std::optional<std::string_view> raw);

// The answer of a body whose "choices" begin with an object that has a "message" (of any value):
// its text, its tool calls, its finish reason, usage, id and model.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> lenient_reply(
    const json::Value& body);

// The chunk of the protocol's shape that holds what a replay reads of `chunk` (its id, model,
// time, usage, and of each choice the text, reasoning, tool-call pieces and finish reason), for
// the protocol's stream handler to read.
[[nodiscard]] core::Result<json::Value> lenient_chunk(const json::Value& chunk);

}  // namespace qelvo::providers::replay
