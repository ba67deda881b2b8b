#pragma once

// The chunk handler behind every chat-completions stream (OpenAI, Azure, xAI and the compatible
// endpoints): one server-sent event at a time in, stream parts out, no I/O. It opens and closes
// the text, reasoning and tool-input blocks as the dialect's profile says, joins tool-call
// arguments by index, turns URL citations into sources and keeps the latest usage, logprobs and
// finish reason. It never fails as a stream: a problem becomes one Error part, after which reading
// stops, open blocks are closed and exactly one Finish follows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {

// A chunk as the full reader gives it, with its usage already mapped.
struct FullChunk {
  StreamChunk chunk;
  std::optional<core::Usage> usage;
  std::optional<UsageResponse> usage_record;  // for the "openai" metadata
};

// A chunk of an endpoint's own records with its id, model and time moved over and room for its
// choices.
template <class Chunk>
FullChunk full_chunk_head(Chunk& from) {
  FullChunk out;
  out.chunk.id = std::move(from.id);
  out.chunk.model = std::move(from.model);
  out.chunk.created = from.created;
  out.chunk.choices.reserve(from.choices.size());
  return out;
}

// What an endpoint with records of its own plugs in: how a chunk the common reader leaves is read
// (the value is consumed), and the error of an "error" member inside the stream (`data` is the
// event's text). The defaults are the plain dialect's.
struct StreamReaders {
  using ReadChunk = json::Expected<FullChunk> (*)(json::Value value,
                                                  const ProviderProfile& profile);
  using StreamError = core::CoreError (*)(const json::Value& error, std::string_view data);
  ReadChunk read_chunk = nullptr;
  StreamError stream_error = nullptr;
};

class ChatStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  // `include_raw`: yield every parsed chunk as a Raw part as well. `messages`: the request's
  // "messages", for the profile's prefill-echo rule.
  ChatStreamHandler(ProviderProfile profile, bool include_raw, json::Array messages = {},
                    StreamReaders readers = {});
  // The plain dialect with usage under `stream_usage_key` ("x_groq") instead of "usage".
  ChatStreamHandler(std::optional<std::string> stream_usage_key, bool include_raw);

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
  void on_text(std::string& text, const std::string& id, adapter::PartEmitter& out);
  void on_reasoning(std::string& text, const std::string& id, adapter::PartEmitter& out);
  void close_reasoning(adapter::PartEmitter& out);
  void flush_tool_calls(adapter::PartEmitter& out);

  ProviderProfile profile_;
  bool include_raw_;
  json::Array messages_;
  StreamReaders readers_;
  PlainChunkReader plain_;
  // Tool-call pieces are read straight from the text only in the records of the plain dialect.
  bool plain_tool_calls_;
  adapter::BlockTracker blocks_;
  adapter::ToolCallAccumulator tool_calls_;
  // The ids of the current response's blocks (one pair for the stream without response blocks).
  std::optional<std::string> block_base_;
  std::string text_id_{"0"};
  std::string reasoning_id_{"reasoning-0"};
  // The reasoning block last opened, until a text or a tool call ends it.
  std::optional<std::string> open_reasoning_;
  // Per reasoning block, its last delta (response blocks drop a repeated one).
  std::vector<std::pair<std::string, std::string>> last_reasoning_;
  bool metadata_sent_ = false;
  std::optional<core::Usage> usage_;
  std::optional<UsageResponse> usage_response_;
  std::optional<core::FinishReason> finish_reason_;
  std::optional<json::Value> logprobs_;
  ServedBy served_;
};

// `first` is the item the stream set-up already pulled from `source` (nullopt: the body ended).
[[nodiscard]] core::PartStreamPtr openai_stream_generator(
    std::optional<core::Result<http::SseEvent>> first,
    adapter::FrameSourcePtr<http::SseEvent> source, std::vector<core::Warning> warnings,
    std::optional<std::string> stream_usage_key, bool include_raw);

}  // namespace qelvo::providers::chat_completions
