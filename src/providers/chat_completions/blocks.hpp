#pragma once

// How a chat-completions stream opens and closes its text, reasoning and tool-input blocks: a
// policy the dialect names and the stream handler calls for each piece of a delta. Each policy
// has the same few operations; the handler reads the delta and keeps the finish reason and usage.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::chat_completions {

class BlockPolicy {
 public:
  virtual ~BlockPolicy() = default;

  // Whether the policy names its blocks after each choice's chunk id and index (then `choice`
  // comes before the choice's deltas): a member, not a call, as the handler asks it for every
  // delta. A delta's reasoning always goes before its text, as the model wrote them.
  const bool reads_choices;

  // Before a choice's deltas, where `reads_choices`: the chunk's id and the choice's index.
  virtual void choice(std::optional<std::string_view> /*chunk_id*/,
                      std::optional<std::uint64_t> /*index*/) {}
  // A text delta; `keep` false: a text left out, which still ends the reasoning. Every policy
  // treats it alike, only the text block's id differs, so it is no virtual call: nearly every
  // chunk of a stream is one.
  void text(std::string& text, bool keep, adapter::PartEmitter& out) {
    if (open_reasoning_) close_reasoning(out);
    if (keep) blocks_.text_delta(out, text_id_, std::move(text));
  }
  // A non-empty reasoning delta.
  virtual void reasoning(std::string& text, adapter::PartEmitter& out) = 0;
  // A delta's tool-call pieces.
  virtual void tool_calls(std::vector<DeltaToolCall>& calls, adapter::PartEmitter& out) = 0;
  // A choice's finish reason arrived.
  virtual void finish_reason(adapter::PartEmitter& out) = 0;
  // The stream's end: every open block closed, the pending tool calls emitted.
  virtual void close(adapter::PartEmitter& out) = 0;
  // The Finish of the stream, its provider metadata aside.
  [[nodiscard]] virtual core::StreamPart::Finish finish(bool errored,
                                                        std::optional<core::FinishReason> reason,
                                                        std::optional<core::Usage> usage) = 0;

 protected:
  explicit BlockPolicy(bool reads_choices) : reads_choices(reads_choices) {}

  void close_reasoning(adapter::PartEmitter& out);
  adapter::ToolCallAccumulator::Call& tool_call(DeltaToolCall& call, adapter::PartEmitter& out);
  void flush_tool_calls(adapter::PartEmitter& out);

  adapter::BlockTracker blocks_;
  adapter::ToolCallAccumulator tool_calls_;
  // The text block's id: "0", unless the policy names its blocks after each response.
  std::string text_id_{"0"};
  // The reasoning block last opened, until a text or a tool call ends it.
  std::optional<std::string> open_reasoning_;
};

// One text block ("0") and one reasoning block ("reasoning-0") serve the whole stream, a chunk's
// reasoning goes before its text, text or a tool call ends the reasoning, and a finish reason ends
// every block.
[[nodiscard]] std::unique_ptr<BlockPolicy> shared_blocks();

// Each response has its own blocks ("text-<id>", "reasoning-<id>", the chunk id or else the
// choice's index), an empty tool-call list ends no reasoning, a reasoning delta that repeats the
// block's last one is dropped, a finish reason emits only the pending tool calls (the blocks stay
// open until the stream ends, then close in the order they opened), and the Finish is lenient:
// without a finish reason it says "other", a failed stream still reports the last reason and
// usage, and no usage at all is every count 0.
[[nodiscard]] std::unique_ptr<BlockPolicy> response_blocks();

// Text and reasoning are never open at once, so a reasoning block ends the text, and each
// reasoning block has a fresh id ("rc-<nanoseconds since the epoch>"); a tool call arrives whole
// in one chunk and is emitted there, ending nothing, once its arguments are whole JSON (arguments
// that are not, or none yet, wait for more pieces of their index, until another call comes at
// that index or the finish reason, which hands them out before it ends the blocks). Otherwise as
// the shared blocks.
[[nodiscard]] std::unique_ptr<BlockPolicy> alternating_blocks();

}  // namespace qelvo::providers::chat_completions
