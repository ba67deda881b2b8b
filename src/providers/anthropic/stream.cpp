/*
 * Turns the server-sent events of one Messages stream into stream parts and a closing finish part.
 * on_frame reads each frame and hands it to on_event, or plain deltas straight to on_block_delta.
 * A content block is opened by its start, fed by its deltas and closed by its stop, and its state
 * lives in blocks_ under the block index in between. Usage, stop reason and turn report gather
 * across the message events until finish reads them, and close_blocks ends what is still open.
 * Calls the provider runs itself are held until their stop, when their input is whole.
 */
#include "providers/anthropic/stream.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/anthropic/detail/content.hpp"
#include "providers/anthropic/detail/sources.hpp"
#include "providers/anthropic/detail/usage.hpp"

namespace qelvo::providers::anthropic {

namespace {

using core::StreamPart;

// The cast gives std::visit the underlying variant. Every part is moved out, so the vector holds
// only spent parts afterwards.
void emit_all(std::vector<StreamPart>& parts, adapter::PartEmitter& out) {
  for (StreamPart& part : parts)
    std::visit([&out](auto& alternative) { out.emit(std::move(alternative)); },
               static_cast<StreamPart::variant_type&>(part));
}

// Tool input that is not JSON is handed on as its text (a JSON string), never swapped for {}.
json::Value tool_input(const std::string& input_json) {
  // A call without arguments may stream no input text. Parsing "" would fail and hand on an empty
  // string, where the tool expects an object.
  if (input_json.empty()) return json::Value(json::Object{});
  if (json::Expected<json::Value> parsed = json::parse(input_json)) return std::move(*parsed);
  return json::Value(input_json);
}

}  // namespace

std::optional<json::Value> anthropic_signature_metadata(
    const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  return anthropic_metadata("signature", json::Value(*signature));
}

void AnthropicStreamHandler::on_frame(http::SseEvent& frame, adapter::PartEmitter& out) {
  // Nearly every event of a stream is a delta of text, thinking or tool input: those are read
  // straight from their text, every other event is parsed whole.
  if (std::optional<event::ContentBlockDelta> delta = read_plain_block_delta(frame.data)) {
    on_block_delta(*delta, out);
    return;
  }
  json::Expected<StreamEvent> event = parse_stream_event(frame.data);
  // Unreadable events and error events share this path. If no error is found in the text, the
  // frame is dropped and the stream goes on.
  if (!event || std::holds_alternative<event::Error>(*event)) {
    // Anthropic's error event, and a report it would not send itself (a gateway's, in an event
    // Anthropic's reader does not know), read as every provider's report is: the type says
    // whether another try may do better, as the type's status would (overloaded_error is
    // Anthropic's 529).
    if (std::optional<core::CoreError> error = adapter::reported_error_in(frame.data))
      out.fail(std::move(*error));
    return;
  }
  on_event(*event, out);
}

void AnthropicStreamHandler::on_event(StreamEvent& event, adapter::PartEmitter& out) {
  if (auto* start = std::get_if<event::MessageStart>(&event)) {
    MessageStartData& message = start->message;
    // Each member is taken only when present, so a start that lacks one does not wipe what is
    // already held.
    if (message.usage) usage_ = std::move(*message.usage);
    if (message.container) turn_.container = std::move(message.container);
    if (message.stop_details) turn_.stop_details = std::move(message.stop_details);
    if (message.context_management)
      turn_.context_management = std::move(message.context_management);
    // The response id and model go out once, even if another message_start follows.
    if (!metadata_sent_) {
      metadata_sent_ = true;
      out.emit(StreamPart::ResponseMetadata{std::move(message.id), std::nullopt,
                                            std::move(message.model)});
    }
  } else if (auto* block_start = std::get_if<event::ContentBlockStart>(&event)) {
    on_block_start(*block_start, out);
  } else if (auto* delta = std::get_if<event::ContentBlockDelta>(&event)) {
    on_block_delta(*delta, out);
  } else if (auto* stop = std::get_if<event::ContentBlockStop>(&event)) {
    on_block_stop(stop->index, out);
  } else if (auto* message_delta = std::get_if<event::MessageDelta>(&event)) {
    MessageDeltaBody& body = message_delta->delta;
    if (body.stop_reason) finish_reason_ = map_anthropic_stop_reason(*body.stop_reason);
    if (body.stop_sequence) turn_.stop_sequence = std::move(body.stop_sequence);
    if (body.container) turn_.container = std::move(body.container);
    if (body.stop_details) turn_.stop_details = std::move(body.stop_details);
    if (message_delta->context_management)
      turn_.context_management = std::move(message_delta->context_management);
    // The delta's totals go over the start's usage. If the start had none, the delta's usage
    // stands alone, and a later delta merges into it.
    if (message_delta->usage) {
      if (usage_)
        merge_delta_usage(*usage_, *message_delta->usage);
      else
        usage_ = std::move(*message_delta->usage);
    }
  } else if (std::holds_alternative<event::MessageStop>(event)) {
    // Only message_stop marks the answer complete; a stream that breaks off earlier does not get
    // here.
    out.complete();
  }
}

// Opens the state of a block; a repeated index starts afresh. Text and thinking blocks send no
// start part yet: it waits for the first delta, so a block without one yields neither start nor
// end. Result blocks arrive whole and get no state, so their stop later finds nothing and is
// ignored.
void AnthropicStreamHandler::on_block_start(event::ContentBlockStart& start,
                                            adapter::PartEmitter& out) {
  const std::uint64_t index = start.index;
  std::vector<StreamPart> parts;
  std::visit(
      [&](auto& b) {
        using B = std::remove_cvref_t<decltype(b)>;
        if constexpr (std::is_same_v<B, block::Text>) {
          blocks_.insert_or_assign(index, TextState{});
          if (b.citations && b.citations->is_array())
            for (const json::Value& citation : b.citations->as_array())
              out.emit(citation_source(citation, sources_));
        } else if constexpr (std::is_same_v<B, block::Thinking>) {
          blocks_.insert_or_assign(index, ThinkingState{});
        } else if constexpr (std::is_same_v<B, block::RedactedThinking>) {
          // Redacted thinking carries its data in the block start, so its start part goes out now.
          // The state is stored with started set to true, so that the stop sends the matching end
          // and a delta would not open it twice.
          out.emit(StreamPart::ReasoningStart{
              std::to_string(index), anthropic_metadata("redactedData", std::move(b.data))});
          blocks_.insert_or_assign(index, ThinkingState{std::nullopt, true});
        } else if constexpr (std::is_same_v<B, block::ToolUse>) {
          // The part has to be made before the state, whose construction moves b.id and b.name
          // away.
          out.emit(StreamPart::ToolInputStart{b.id, b.name, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt});
          blocks_.insert_or_assign(index,
                                   ToolUseState{std::move(b.id), std::move(b.name), std::string()});
        } else if constexpr (std::is_same_v<B, block::ServerToolUse>) {
          // Kept by call id, since the result comes in a later block and append_server_tool_result
          // is given these names to match it to its call. It must be stored before b.id is moved
          // below.
          server_calls_.insert_or_assign(b.id, std::string(lookup_tool_name(names_, b.name)));
          blocks_.insert_or_assign(index, ToolUseState{std::move(b.id),
                                                       std::move(b.name),
                                                       {},
                                                       ToolKind::Server,
                                                       std::move(b.input),
                                                       {}});
        } else if constexpr (std::is_same_v<B, block::McpToolUse>) {
          // As with server calls, the tool and server names are stored for the later result block
          // before the moves below empty them.
          mcp_index_.insert_or_assign(b.id, std::pair(b.name, b.server_name));
          blocks_.insert_or_assign(index, ToolUseState{std::move(b.id),
                                                       std::move(b.name),
                                                       {},
                                                       ToolKind::Mcp,
                                                       std::move(b.input),
                                                       std::move(b.server_name)});
        } else if constexpr (std::is_same_v<B, block::ServerToolResult>) {
          append_server_tool_result(b, names_, server_calls_, sources_, parts);
        } else if constexpr (std::is_same_v<B, block::McpToolResult>) {
          append_mcp_tool_result(b, mcp_index_, parts);
        }
      },
      start.content_block);
  // Only the two result kinds fill parts; the other alternatives emit directly.
  emit_all(parts, out);
}

// Each member of the delta is handled on its own. For an index with no state, or one of another
// kind, text and thinking are still handed on but without a start part, while tool input and
// signatures are dropped because there is nowhere to gather them.
void AnthropicStreamHandler::on_block_delta(event::ContentBlockDelta& event,
                                            adapter::PartEmitter& out) {
  const std::string id = std::to_string(event.index);
  auto it = blocks_.find(event.index);
  BlockState* state = it == blocks_.end() ? nullptr : &it->second;
  DeltaBlock& delta = event.delta;
  if (delta.text) {
    if (auto* text = state ? std::get_if<TextState>(state) : nullptr; text && !text->started) {
      text->started = true;
      out.emit(StreamPart::TextStart{id, std::nullopt});
    }
    out.emit(StreamPart::TextDelta{id, std::move(*delta.text), std::nullopt});
  }
  // A piece need not be valid JSON: {"a": may come first and 1} next. So pieces are only joined
  // here and parsed at the stop. The append must come before the emit, which moves the piece away.
  if (delta.partial_json && !delta.partial_json->empty()) {
    if (auto* tool = state ? std::get_if<ToolUseState>(state) : nullptr) {
      tool->input_json += *delta.partial_json;
      if (tool->kind == ToolKind::Caller)
        out.emit(
            StreamPart::ToolInputDelta{tool->id, std::move(*delta.partial_json), std::nullopt});
    }
  }
  if (delta.thinking) {
    if (auto* thinking = state ? std::get_if<ThinkingState>(state) : nullptr;
        thinking && !thinking->started) {
      thinking->started = true;
      out.emit(StreamPart::ReasoningStart{id, std::nullopt});
    }
    out.emit(StreamPart::ReasoningDelta{id, std::move(*delta.thinking), std::nullopt});
  }
  // The signature may come in pieces and is not sent on here; it goes out with the ReasoningEnd
  // part, from the stop or from close_blocks.
  if (delta.signature) {
    if (auto* thinking = state ? std::get_if<ThinkingState>(state) : nullptr) {
      if (!thinking->signature) thinking->signature.emplace();
      *thinking->signature += *delta.signature;
    }
  }
  // A citation of the text block, as the whole reply lists it on the block.
  if (delta.citation) out.emit(citation_source(*delta.citation, sources_));
}

void AnthropicStreamHandler::on_block_stop(std::uint64_t index, adapter::PartEmitter& out) {
  auto it = blocks_.find(index);
  if (it == blocks_.end()) return;
  // The state leaves the map before anything is emitted, so a second stop for this index does
  // nothing and close_blocks sees only blocks that are still open.
  BlockState state = std::move(it->second);
  blocks_.erase(it);
  const std::string id = std::to_string(index);
  if (auto* text = std::get_if<TextState>(&state)) {
    if (text->started) out.emit(StreamPart::TextEnd{id, std::nullopt});
  } else if (auto* thinking = std::get_if<ThinkingState>(&state)) {
    if (thinking->started)
      out.emit(StreamPart::ReasoningEnd{id, anthropic_signature_metadata(thinking->signature)});
  } else if (auto& tool = std::get<ToolUseState>(state); tool.kind != ToolKind::Caller) {
    // The input came in deltas (the block start holds an empty one), else whole at the start.
    json::Value input =
        tool.input_json.empty() ? std::move(tool.start_input) : tool_input(tool.input_json);
    std::vector<StreamPart> parts;
    // The append functions take whole blocks, so the call is put back together as one, with the
    // gathered input in place.
    if (tool.kind == ToolKind::Server) {
      block::ServerToolUse use{std::move(tool.id), std::move(tool.name), std::move(input)};
      append_server_tool_use(use, names_, parts);
    } else {
      block::McpToolUse use{std::move(tool.id), std::move(tool.name), std::move(input),
                            std::move(tool.server_name)};
      append_mcp_tool_use(use, mcp_index_, parts);
    }
    emit_all(parts, out);
  } else {
    // The end part closes the run of input deltas and must come first, as tool.id is moved into
    // the call just below. The call then carries the whole input, parsed.
    out.emit(StreamPart::ToolInputEnd{tool.id, std::nullopt});
    StreamPart::ToolCall call;
    call.tool_call_id = std::move(tool.id);
    call.tool_name = std::move(tool.name);
    call.input = tool_input(tool.input_json);
    out.emit(std::move(call));
  }
}

void AnthropicStreamHandler::close_blocks(adapter::PartEmitter& out) {
  // A stream that ends with blocks open failed inside them: their ends come (in block order), and
  // a tool call whose input never stopped is left out rather than handed on cut short.
  std::vector<std::uint64_t> open;
  // The map is unordered, so the indexes are collected and sorted first: blocks 4, 1 and 2 are
  // ended as 1, 2, 4.
  open.reserve(blocks_.size());
  for (const auto& [index, state] : blocks_)
    open.push_back(index);
  std::sort(open.begin(), open.end());
  for (const std::uint64_t index : open) {
    const BlockState& state = blocks_.at(index);
    const std::string id = std::to_string(index);
    if (const auto* text = std::get_if<TextState>(&state)) {
      if (text->started) out.emit(StreamPart::TextEnd{id, std::nullopt});
    } else if (const auto* thinking = std::get_if<ThinkingState>(&state)) {
      if (thinking->started)
        out.emit(StreamPart::ReasoningEnd{id, anthropic_signature_metadata(thinking->signature)});
    } else if (const auto& tool = std::get<ToolUseState>(state); tool.kind == ToolKind::Caller) {
      // Closes the input opened at the block start. Server and MCP calls have sent no part before
      // their stop, so they need no end.
      out.emit(StreamPart::ToolInputEnd{tool.id, std::nullopt});
    }
  }
  blocks_.clear();
}

core::StreamPart::Finish AnthropicStreamHandler::finish(bool errored) {
  StreamPart::Finish finish;
  // An errored stream reports only the reason Error; usage and metadata gathered so far are left
  // out.
  if (errored) {
    finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
    return finish;
  }
  // Stop stands in when no message delta named a reason.
  finish.finish_reason =
      finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
  if (usage_) finish.usage = convert_anthropic_usage(*usage_);
  // The metadata is made even when no usage was reported, from an empty one; finish.usage then
  // keeps its default.
  finish.provider_metadata = anthropic_reply_metadata(turn_, usage_.value_or(AnthropicUsage{}));
  return finish;
}

}  // namespace qelvo::providers::anthropic
