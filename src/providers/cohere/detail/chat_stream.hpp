#pragma once

// The Cohere v2 chat stream: one server-sent event in, stream parts out. Content blocks are
// numbered by the event's index (text "i", reasoning "reasoning-i"), the tool plan is the text
// block "tool-plan" (marked as the plan, as a reply's is); tool calls stream one at a
// time; each "citation-start" is a source, as a reply's citations are; the content deltas'
// logprobs are joined, in order, into the Finish's provider metadata; "message-end" carries the
// finish reason and the usage (or the error of an answer Cohere could not give), and the bare
// "[DONE]" after it ends the stream. The event name of a frame is not used, only the JSON object
// in its data.

#include <optional>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"

namespace qelvo::providers::cohere {

// The handler of one stream; it owns its state from the first frame to the Finish.
[[nodiscard]] adapter::StreamHandlerPtr<http::SseEvent> make_cohere_stream_handler();

// The API-call error of an event that reports a failure rather than a part of the answer: an
// "error" member (read as every provider's report is), a "type" of "error", or Cohere's error body
// ({"message": ...} without a type). `data`, the event's text, is the error's response body.
[[nodiscard]] std::optional<core::CoreError> cohere_stream_error(const json::Value& event,
                                                                 std::string_view data);

// The same for the first frame of a stream, which then fails the call instead.
[[nodiscard]] std::optional<core::CoreError> cohere_first_frame_error(const http::SseEvent& event);

}  // namespace qelvo::providers::cohere
