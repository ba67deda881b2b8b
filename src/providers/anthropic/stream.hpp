#pragma once

// The events of one Messages stream turned into stream parts: a handler of the adapter kit's part
// stream, fed one server-sent event at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/types/output.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "provider_utils/http/sse_frame.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"
#include "providers/anthropic/detail/reply_metadata.hpp"
#include "providers/anthropic/detail/server_tool_results.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

class AnthropicStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  explicit AnthropicStreamHandler(ToolNameMapping names) : names_(std::move(names)) {}

  // Frames whose data is no readable event, and events of unknown types, change nothing.
  void on_frame(http::SseEvent& frame, adapter::PartEmitter& out) override;
  // Blocks still open when the stream ends are ended (a tool call among them is not made).
  void close_blocks(adapter::PartEmitter& out) override;
  [[nodiscard]] core::StreamPart::Finish finish(bool errored) override;

 private:
  struct TextState {
    bool started = false;
  };
  // A server or MCP tool call streams its input like the caller's own, but yields no tool-input
  // parts: it is the provider's to run.
  enum class ToolKind { Caller, Server, Mcp };
  struct ToolUseState {
    std::string id;
    std::string name;
    std::string input_json;
    ToolKind kind = ToolKind::Caller;
    json::Value start_input;  // a server or MCP call's input as the block start gave it
    std::string server_name;  // an MCP call's
  };
  struct ThinkingState {
    std::optional<std::string> signature;
    bool started = false;
  };
  using BlockState = std::variant<TextState, ToolUseState, ThinkingState>;

  void on_event(StreamEvent& event, adapter::PartEmitter& out);
  void on_block_start(event::ContentBlockStart& start, adapter::PartEmitter& out);
  void on_block_delta(event::ContentBlockDelta& delta, adapter::PartEmitter& out);
  void on_block_stop(std::uint64_t index, adapter::PartEmitter& out);

  ToolNameMapping names_;
  std::unordered_map<std::uint64_t, BlockState> blocks_;
  McpToolIndex mcp_index_;
  ServerCallNames server_calls_;
  std::uint64_t sources_ = 0;  // the answer's sources so far
  // As reported so far: the start's counts, overwritten by those of later deltas.
  std::optional<AnthropicUsage> usage_;
  std::optional<core::FinishReason> finish_reason_;
  // As the start reports it, brought up to date by the message deltas.
  TurnReport turn_;
  bool metadata_sent_ = false;
};

// {"anthropic": {"signature": ...}}, or none without a signature.
[[nodiscard]] std::optional<json::Value> anthropic_signature_metadata(
    const std::optional<std::string>& signature);

}  // namespace qelvo::providers::anthropic
