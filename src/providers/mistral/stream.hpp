#pragma once

// Server-sent events of a streamed Mistral chat completion in, stream parts out. Text and
// reasoning blocks alternate (starting one ends the other); every tool call arrives whole in one
// chunk and is emitted there. A problem becomes one Error part, after which the open block is
// closed and the Finish says "error".

#include <optional>
#include <string>

#include "core/types/output.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/detail/part_emitter.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral {

using PartEmitter = providers::detail::PartEmitter;

class MistralStreamHandler {
 public:
  void on_frame(http::SseEvent& event, PartEmitter& out);
  // A body that ends before "[DONE]" is complete only once a finish reason arrived.
  void on_body_end(PartEmitter& out);
  void close_blocks(PartEmitter& out);
  // After an error: "error" with an empty usage. Otherwise the last finish reason (else "stop")
  // and the last usage. The metadata is always {"mistral": {}}.
  core::StreamPart::Finish finish(bool errored);

 private:
  void handle_choice(StreamChoice& choice, PartEmitter& out);
  void end_text(PartEmitter& out);
  void end_reasoning(PartEmitter& out);

  bool text_open_ = false;
  std::optional<std::string> reasoning_id_;  // set while a reasoning block is open
  bool metadata_sent_ = false;
  bool saw_finish_reason_ = false;
  core::Usage last_usage_;
  std::optional<core::FinishReason> last_finish_reason_;
};

}  // namespace qelvo::providers::mistral
