#pragma once

// The events of one Messages stream turned into stream parts. The handler does no I/O: it is fed
// one server-sent event at a time and writes to a sink, which owns the StreamStart, the closing
// sequence and the one Finish.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/types/output.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/anthropic/detail/part_sink.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"
#include "providers/anthropic/detail/server_tool_results.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

class AnthropicStreamHandler {
 public:
  explicit AnthropicStreamHandler(ToolNameMapping names) : names_(std::move(names)) {}

  // Frames whose data is no readable event, and events of unknown types, change nothing.
  void on_frame(const http::SseEvent& frame, PartSink& out);
  // A body that ends before "message_stop" was cut off: the stream fails.
  void on_body_end(PartSink& out);
  // Blocks still open when the stream ends get no end parts.
  void close_blocks(PartSink& out);
  [[nodiscard]] core::StreamPart::Finish finish(bool errored);

 private:
  struct TextState {
    bool started = false;
  };
  struct ToolUseState {
    std::string id;
    std::string name;
    std::string input_json;
  };
  struct ThinkingState {
    std::optional<std::string> signature;
    bool started = false;
  };
  using BlockState = std::variant<TextState, ToolUseState, ThinkingState>;

  void on_event(StreamEvent& event, const std::string& data, PartSink& out);
  void on_block_start(event::ContentBlockStart& start, PartSink& out);
  void on_block_delta(event::ContentBlockDelta& delta, PartSink& out);
  void on_block_stop(std::uint64_t index, PartSink& out);

  ToolNameMapping names_;
  std::unordered_map<std::uint64_t, BlockState> blocks_;
  McpToolIndex mcp_index_;
  core::Usage usage_;
  std::optional<core::FinishReason> finish_reason_;
  bool metadata_sent_ = false;
};

// {"anthropic": {"signature": ...}}, or none without a signature.
[[nodiscard]] std::optional<json::Value> anthropic_signature_metadata(
    const std::optional<std::string>& signature);

}  // namespace qelvo::providers::anthropic
