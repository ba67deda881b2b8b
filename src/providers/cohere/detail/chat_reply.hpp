#pragma once

// A Cohere chat reply in the system's result shapes: content items as text and reasoning,
// citations as document sources, tool calls with their parsed input, the finish reason and the
// usage. The stream handler shares the citation, finish-reason and usage rules.

#include <cstdint>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {

// COMPLETE and STOP_SEQUENCE stop, MAX_TOKENS length, TOOL_CALL tool-calls, ERROR error, anything
// else other; compared exactly, the raw text always kept.
[[nodiscard]] core::FinishReason map_cohere_finish_reason(std::string_view text);

// The source of a citation, `index` counting the answer's citations from 0 (in a reply its place
// in the list, in a stream the citation-start events so far): "citation-<index>", a document
// titled by its first source's document title ("Document" without one), and Cohere's record of
// the citation (start, end, text, sources, citationType) under "cohere" as its metadata.
[[nodiscard]] core::OutputContentPart::Source cohere_citation_source(std::uint64_t index,
                                                                     const json::Value& citation);

// Input total, output total, and the pair itself as the raw usage. `cached`, the usage's
// "cached_tokens" (a part of the input), is the cache read, and the rest of the input no_cache;
// a cached count that is no whole number of at least 0 is not reported.
[[nodiscard]] core::Usage convert_cohere_usage(const TokenPair& tokens,
                                               std::optional<double> cached);

// {"cohere": {"toolPlan": true}}: the metadata of the text part that holds an answer's
// "tool_plan" (the plan Cohere writes beside its tool calls), and the provider options by which
// such a text of a history goes back as the assistant message's "tool_plan". A text part, so that
// a history continued on any other provider sends the plan as the turn's text.
[[nodiscard]] json::Value tool_plan_metadata();

// {"cohere": {"logprobs": [...]}}, the log-probabilities member only when there are some: the
// provider metadata of a reply and of a stream's Finish.
[[nodiscard]] json::Value cohere_provider_metadata(std::optional<json::Value> logprobs);

// Content, finish reason, usage, provider metadata (none without logprobs) and
// response id (v2's id, else generation_id) of a reply; warnings, headers and the request body
// are the caller's to fill.
[[nodiscard]] core::LanguageModelGenerateResult map_cohere_chat_response(ChatResponse reply);

}  // namespace qelvo::providers::cohere
