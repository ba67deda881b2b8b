#pragma once

// The decoder behind every chat-completions stream (OpenAI, Azure and the compatible endpoints):
// server-sent events in, stream parts out. It opens and closes the text, reasoning and tool-input
// blocks, joins tool-call arguments by index, turns URL citations into sources and keeps the
// latest usage, logprobs and finish reason. It never fails as a stream: a problem becomes one
// Error part, after which reading stops, open blocks are closed and exactly one Finish follows.

#include <optional>
#include <string>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/http/sse.hpp"

namespace qelvo::providers::openai {

// `first` is the item the stream set-up already pulled from `events` (nullopt: the body ended).
// `stream_usage_key`: read usage from that member of each chunk ("x_groq") instead of the
// top-level "usage". `include_raw`: yield every parsed chunk as a Raw part as well.
[[nodiscard]] core::PartStreamPtr openai_stream_generator(
    std::optional<http::SseItem> first, http::SseEventStream events,
    std::vector<core::Warning> warnings, std::optional<std::string> stream_usage_key,
    bool include_raw);

}  // namespace qelvo::providers::openai
