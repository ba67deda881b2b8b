#pragma once

// The chunk handler behind Gemini API and Vertex AI streams: one server-sent event in, stream
// parts out, no I/O. Each event is one JSON chunk; the handler opens and closes text and
// reasoning blocks (a reasoning block's end carries its signature), turns function calls, code
// execution and server-side tools into tool parts with the ids the whole reply gives them, inline
// data into files (each with the metadata the API's parts policy gives it), gives the grounding's
// sources as the whole
// reply would (once each, where later chunks repeat the grounding so far), and keeps the latest
// usage, finish reason and the eight pieces of provider metadata for the Finish (the
// log-probabilities of every chunk). An error event ends the stream in an error carrying the
// server's report, and a stream that ends before any finish reason was cut off and ends in an
// error.

#include <cstdint>
#include <optional>
#include <string>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/google/mapping.hpp"
#include "providers/google/wire.hpp"

namespace qelvo::providers::google {

class GoogleStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  // `timestamp`: the response timestamp (Vertex AI's "date" header), if the policy takes one.
  explicit GoogleStreamHandler(const PartsPolicy& policy,
                               std::optional<std::string> timestamp = std::nullopt)
      : policy_(policy), timestamp_(std::move(timestamp)) {}

  void on_frame(http::SseEvent& event, adapter::PartEmitter& out) override;
  void close_blocks(adapter::PartEmitter& out) override;
  core::StreamPart::Finish finish(bool errored) override;

 private:
  void handle_chunk(StreamChunk& chunk, adapter::PartEmitter& out);
  void handle_plain_chunk(PlainChunk& chunk, adapter::PartEmitter& out);
  void send_metadata(std::optional<std::string> id, std::optional<std::string> model_version,
                     adapter::PartEmitter& out);
  void handle_no_candidate(adapter::PartEmitter& out);
  void handle_candidate(Candidate& candidate, adapter::PartEmitter& out);
  void handle_finish(const std::string& reason, std::optional<std::string>& message,
                     adapter::PartEmitter& out);
  void handle_part(json::Value& part, adapter::PartEmitter& out);
  void handle_plain_part(PlainPart& part, adapter::PartEmitter& out);
  void handle_text(std::string& text, bool thought, const std::string* signature,
                   adapter::PartEmitter& out);
  std::string next_block_id();
  void end_text(adapter::PartEmitter& out);
  void end_reasoning(adapter::PartEmitter& out);

  PartsPolicy policy_;
  std::optional<std::string> timestamp_;
  adapter::BlockTracker blocks_;
  std::optional<std::string> text_id_;
  std::optional<std::string> reasoning_id_;
  std::uint64_t block_counter_ = 0;
  // The signature given last to the open reasoning block, for its end.
  std::optional<json::Value> reasoning_signature_;
  CallIds ids_;
  GroundingSources sources_;
  std::optional<std::string> pending_code_;
  std::optional<std::string> pending_server_;
  std::optional<GoogleUsageMetadata> usage_metadata_;
  std::optional<core::FinishReason> finish_reason_;
  bool tool_calls_ = false;
  bool metadata_sent_ = false;
  GoogleMetadataSlots slots_;
  PlainChunk plain_;  // the storage of the usual event, reused from one event to the next
};

}  // namespace qelvo::providers::google
