#pragma once

// Server-sent events of a streamed xAI chat completion in, stream parts out: response metadata
// once, url sources from citations, text and reasoning blocks per response id, and tool calls
// joined from their fragments by index. A problem becomes one Error part; the closing sequence
// then ends the open blocks, emits the pending tool calls and one Finish.

#include <optional>
#include <string>
#include <unordered_map>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai {

class XaiStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  // `messages`: the request's "messages" array, for the assistant-prefill test.
  explicit XaiStreamHandler(json::Array messages) : messages_(std::move(messages)) {}

  void on_frame(http::SseEvent& event, adapter::PartEmitter& out) override;
  // Ends every open block, then emits the tool calls that never got a finish reason.
  void close_blocks(adapter::PartEmitter& out) override;
  // The last finish reason (else other) and the last usage (else zeros); the same after an error.
  core::StreamPart::Finish finish(bool errored) override;

 private:
  void handle_chunk(XaiStreamChunk& chunk, adapter::PartEmitter& out);
  void handle_choice(const std::optional<std::string>& chunk_id, XaiStreamChoice& choice,
                     adapter::PartEmitter& out);
  void handle_fragment(XaiDeltaToolCall& fragment, adapter::PartEmitter& out);
  void close_open_reasoning(adapter::PartEmitter& out);

  json::Array messages_;
  adapter::BlockTracker blocks_;
  std::unordered_map<std::string, std::string> last_reasoning_text_;
  // The reasoning block last opened, until a text or a tool call closes it.
  std::optional<std::string> open_reasoning_id_;
  // The calls being joined from their fragments, until a finish reason or the end emits them.
  adapter::ToolCallAccumulator tool_calls_;
  bool metadata_sent_ = false;
  std::optional<core::Usage> last_usage_;
  std::optional<core::FinishReason> last_finish_reason_;
};

}  // namespace qelvo::providers::xai
