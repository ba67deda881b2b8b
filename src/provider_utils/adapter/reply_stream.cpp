/*
 * Flattens a finished reply into an ordered list of stream items. Everything is written to one
 * PartEmitter, which is drained into the result once the finish has been emitted. In between, a
 * single ReplyParts visitor handles the content parts in reply order, and its block counter
 * carries over from part to part.
 */
#include "provider_utils/adapter/reply_stream.hpp"

#include <string>
#include <utility>
#include <variant>

#include "core/json/write.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"

namespace qelvo::adapter {

namespace {

using core::OutputContentPart;
using core::StreamPart;

// Must live for the whole reply: a new visitor per part would restart the numbering and give two
// blocks the same id.
class ReplyParts {
 public:
  explicit ReplyParts(PartEmitter& out) : out_(out) {}

  void operator()(OutputContentPart::Text& text) {
    // Such a text takes no number either: for the texts "" and "a", the block of "a" is "0". An
    // empty text with metadata still gets its start and end, so the metadata is kept.
    if (text.text.empty() && !text.provider_metadata) return;
    const std::string id = next_id();
    out_.emit(StreamPart::TextStart{id, std::move(text.provider_metadata)});
    if (!text.text.empty())
      out_.emit(StreamPart::TextDelta{id, std::move(text.text), std::nullopt});
    out_.emit(StreamPart::TextEnd{id, std::nullopt});
  }
  // Unlike a text, an empty reasoning without metadata still opens and closes a block, and so uses
  // up a number.
  void operator()(OutputContentPart::Reasoning& reasoning) {
    const std::string id = next_id();
    out_.emit(StreamPart::ReasoningStart{id, std::nullopt});
    if (!reasoning.text.empty())
      out_.emit(StreamPart::ReasoningDelta{id, std::move(reasoning.text), std::nullopt});
    out_.emit(StreamPart::ReasoningEnd{id, std::move(reasoning.provider_metadata)});
  }
  void operator()(OutputContentPart::ToolCall& call) {
    // An absent flag counts as the caller's own call.
    if (call.provider_executed.value_or(false)) {
      out_.emit(std::move(call));
      return;
    }
    // Written out before the call is moved away, since the input is read from it.
    const std::string input_text = json::write(call.input);
    emit_whole_tool_call(out_, std::move(call), input_text);
  }
  void operator()(OutputContentPart::ToolResult& result) { out_.emit(std::move(result)); }
  void operator()(OutputContentPart::File& file) { out_.emit(std::move(file)); }
  void operator()(OutputContentPart::Source& source) { out_.emit(std::move(source)); }

 private:
  std::string next_id() { return std::to_string(blocks_++); }

  PartEmitter& out_;
  // Shared by both kinds of block: text, reasoning, text become "0", "1", "2".
  unsigned blocks_ = 0;
};

}  // namespace

std::vector<core::StreamItem> reply_stream_items(core::LanguageModelGenerateResult reply,
                                                 std::vector<core::Warning> warnings) {
  PartEmitter out;
  out.emit(StreamPart::StreamStart{std::move(warnings)});
  core::ResponseMetadata& response = reply.response;
  // One known field is enough; the others go out unset.
  if (response.id || response.timestamp || response.model_id)
    out.emit(StreamPart::ResponseMetadata{std::move(response.id), std::move(response.timestamp),
                                          std::move(response.model_id)});
  ReplyParts parts(out);
  for (OutputContentPart& part : reply.content)
    std::visit(parts, static_cast<OutputContentPart::variant_type&>(part));
  out.emit(StreamPart::Finish{std::move(reply.finish_reason), std::move(reply.usage),
                              std::move(reply.provider_metadata)});
  std::vector<core::StreamItem> items;
  while (!out.empty())
    items.emplace_back(out.pop());
  return items;
}

}  // namespace qelvo::adapter
