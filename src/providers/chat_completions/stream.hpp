#pragma once

// The chunk handler behind every chat-completions stream (OpenAI, Azure, xAI and the compatible
// endpoints): one server-sent event at a time in, stream parts out, no I/O. It reads each delta
// and hands its text, reasoning and tool-call pieces to the dialect's block policy, joins tool-call
// arguments by index, turns URL citations into sources, keeps the latest usage and finish reason
// and joins the choices' logprobs and refusal pieces. It never fails as a stream: a problem becomes
// one Error part, after which reading stops, open blocks are closed and exactly one Finish follows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/chat_completions/blocks.hpp"
#include "providers/chat_completions/dialect.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {

class ChatStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  // `dialect` outlives the handler. `stream_usage_key`: the profile's member that holds the usage
  // (absent: "usage"). `include_raw`: yield every parsed chunk as a Raw part as well, where the
  // dialect does. `messages`: the request's "messages", for the dialect's text filter.
  ChatStreamHandler(const Dialect& dialect, std::optional<std::string> stream_usage_key,
                    bool include_raw, json::Array messages = {});
  // OpenAI's dialect with usage under `stream_usage_key` ("x_groq") instead of "usage".
  ChatStreamHandler(std::optional<std::string> stream_usage_key, bool include_raw);
  ~ChatStreamHandler() override;

  void on_frame(http::SseEvent& event, adapter::PartEmitter& out) override;
  void close_blocks(adapter::PartEmitter& out) override;
  core::StreamPart::Finish finish(bool errored) override;

 private:
  void on_chunk(FullChunk& read, adapter::PartEmitter& out);
  void on_plain_chunk(adapter::PartEmitter& out);
  void send_metadata(const std::optional<std::string_view>& id,
                     const std::optional<std::uint64_t>& created,
                     const std::optional<std::string_view>& model, adapter::PartEmitter& out);
  void handle_choice(StreamChoice& choice, std::optional<std::string_view> chunk_id,
                     adapter::PartEmitter& out);
  void add_logprobs(json::Value content);

  const Dialect* dialect_;
  std::optional<std::string> stream_usage_key_;
  bool include_raw_;
  json::Array messages_;
  PlainChunkReader plain_;
  std::unique_ptr<BlockPolicy> blocks_;
  bool metadata_sent_ = false;
  std::optional<core::Usage> usage_;
  std::optional<UsageResponse> usage_response_;
  std::optional<core::FinishReason> finish_reason_;
  ChoiceNotes notes_;
  ServedBy served_;
  std::uint64_t annotations_ = 0;  // the deltas' annotations so far
  std::uint64_t citations_ = 0;    // the chunks' top-level citations so far
};

// `first` is the item the stream set-up already pulled from `source` (nullopt: the body ended).
[[nodiscard]] core::PartStreamPtr openai_stream_generator(
    std::optional<core::Result<http::SseEvent>> first,
    adapter::FrameSourcePtr<http::SseEvent> source, std::vector<core::Warning> warnings,
    std::optional<std::string> stream_usage_key, bool include_raw);

}  // namespace qelvo::providers::chat_completions
