#pragma once

// Server-sent events of a streamed Mistral chat completion in, stream parts out. Text and
// reasoning blocks alternate (starting one ends the other); every tool call arrives whole in one
// chunk and is emitted there. A problem becomes one Error part, after which the open block is
// closed and the Finish says "error".

#include <optional>
#include <string>

#include "core/types/output.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral {

class MistralStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  void on_frame(http::SseEvent& event, adapter::PartEmitter& out) override;
  void close_blocks(adapter::PartEmitter& out) override;
  // After an error: "error" with an empty usage. Otherwise the last finish reason (else "stop")
  // and the last usage. The metadata is always {"mistral": {}}.
  core::StreamPart::Finish finish(bool errored) override;

 private:
  void handle_choice(StreamChoice& choice, adapter::PartEmitter& out);
  void end_reasoning(adapter::PartEmitter& out);

  adapter::BlockTracker blocks_;
  std::optional<std::string> reasoning_id_;  // set while a reasoning block is open
  // Each call arrives whole: it goes through as one fragment and is emitted at once.
  adapter::ToolCallAccumulator tool_calls_;
  bool metadata_sent_ = false;
  core::Usage last_usage_;
  std::optional<core::FinishReason> last_finish_reason_;
};

}  // namespace qelvo::providers::mistral
