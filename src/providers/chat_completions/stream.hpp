#pragma once

// The chunk handler behind every chat-completions stream (OpenAI, Azure and the compatible
// endpoints): one server-sent event at a time in, stream parts out, no I/O. It opens and closes
// the text, reasoning and tool-input blocks, joins tool-call arguments by index, turns URL
// citations into sources and keeps the latest usage, logprobs and finish reason. It never fails
// as a stream: a problem becomes one Error part, after which reading stops, open blocks are
// closed and exactly one Finish follows.

#include <optional>
#include <string>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {

class ChatStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  // `stream_usage_key`: read usage from that member of each chunk ("x_groq") instead of the
  // top-level "usage". `include_raw`: yield every parsed chunk as a Raw part as well.
  ChatStreamHandler(std::optional<std::string> stream_usage_key, bool include_raw)
      : usage_key_(std::move(stream_usage_key)), include_raw_(include_raw) {}

  void on_frame(http::SseEvent& event, adapter::PartEmitter& out) override;
  void close_blocks(adapter::PartEmitter& out) override;
  core::StreamPart::Finish finish(bool errored) override;

 private:
  // A chunk read either way; `usage` and `raw_usage` as found in it.
  void on_chunk(StreamChunk& chunk, std::optional<UsageResponse> usage,
                std::optional<json::Value> raw_usage, adapter::PartEmitter& out);
  void handle_choice(StreamChoice& choice, adapter::PartEmitter& out);

  std::optional<std::string> usage_key_;
  bool include_raw_;
  adapter::BlockTracker blocks_;
  adapter::ToolCallAccumulator tool_calls_;
  bool metadata_sent_ = false;
  std::optional<core::Usage> usage_;
  std::optional<UsageResponse> usage_response_;
  std::optional<core::FinishReason> finish_reason_;
  std::optional<json::Value> logprobs_;
};

// `first` is the item the stream set-up already pulled from `source` (nullopt: the body ended).
[[nodiscard]] core::PartStreamPtr openai_stream_generator(
    std::optional<core::Result<http::SseEvent>> first,
    adapter::FrameSourcePtr<http::SseEvent> source, std::vector<core::Warning> warnings,
    std::optional<std::string> stream_usage_key, bool include_raw);

}  // namespace qelvo::providers::chat_completions
