#pragma once

// A Cohere chat reply in the system's result shapes: content items as text and reasoning,
// citations as document sources, tool calls with their parsed input, the finish reason and the
// usage. The stream handler shares the finish-reason and usage rules.

#include <string_view>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {

// COMPLETE and STOP_SEQUENCE stop, MAX_TOKENS length, TOOL_CALL tool-calls, ERROR error, anything
// else other; compared exactly, the raw text always kept.
[[nodiscard]] core::FinishReason map_cohere_finish_reason(std::string_view text);

// Input total and no_cache, output total, and the pair itself as the raw usage.
[[nodiscard]] core::Usage convert_cohere_usage(const TokenPair& tokens);

// Content, finish reason, usage and response id of a reply; warnings, headers and the request
// body are the caller's to fill.
[[nodiscard]] core::LanguageModelGenerateResult map_cohere_chat_response(ChatResponse reply);

}  // namespace qelvo::providers::cohere
