/*
 * Turns the events of one ConverseStream answer into an ordered run of stream parts. `on_frame`
 * cleans and sorts each message, then passes it to a handler for block starts, deltas, stops, the
 * message's stop or its metadata. Tool blocks are kept in maps by block index until they stop,
 * while text and reasoning have one open id each. Finish reason, usage and notes are only gathered
 * as they come; `finish` hands them over at the end. The object holds the state of a single answer
 * and cannot be used for a second one.
 */
#include "providers/bedrock/stream.hpp"

#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "providers/bedrock/detail/mapping.hpp"
#include "providers/bedrock/wire.hpp"

namespace qelvo::providers::bedrock {
namespace {

using json::Value;
namespace sp = core::stream_part;

// "contentBlockIndex" when it is a non-negative integer.
std::optional<std::uint64_t> block_index(const Value& event) {
  const Value* v = event.find("contentBlockIndex");
  return v ? v->get_u64() : std::nullopt;
}

// The pointer refers into the given value and lasts only as long as the event does. A null input
// is accepted, so the result of a failed `find` can be passed straight in.
const std::string* non_empty_string(const Value* v) {
  return v && v->is_string() && !v->as_string().empty() ? &v->as_string() : nullptr;
}

std::optional<Value> reasoning_metadata(const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  json::Object inner;
  inner.set("signature", Value(*signature));
  return detail::bedrock_metadata(Value(std::move(inner)));
}

}  // namespace

// Each entry point for frames, the body's end and source errors calls this first, so the response
// metadata precedes every other part even if the stream fails before its first frame. The flag
// keeps it to one emission.
void ConverseStreamHandler::start(adapter::PartEmitter& out) {
  if (started_) return;
  started_ = true;
  out.emit(sp::ResponseMetadata{response_id_, response_date_, model_id_});
}

void ConverseStreamHandler::on_frame(aws::EventStreamMessage& message, adapter::PartEmitter& out) {
  start(out);
  // A payload is read as text with every ill-formed sequence replaced, so that one bad byte
  // costs a character instead of the whole event.
  message.payload = encoding::to_utf8_lossy(std::move(message.payload));
  // Must precede the test for `event` below, which would otherwise drop an exception sent under
  // another message type.
  if (std::optional<core::CoreError> error = detail::stream_exception(message)) {
    out.fail(std::move(*error));
    return;
  }
  if (message.message_type() != "event") return;
  const std::string_view type = message.event_type();
  // Nearly every event of a stream is a delta of one piece of text (the answer's, the
  // reasoning's, a tool call's input): those are read straight from their text, every other event
  // is parsed whole.
  if (type == "contentBlockDelta") {
    // When the quick reader declines a delta, such as one with a signature or a citation, control
    // falls through to the full parse and `block_delta`. Both paths read a missing index as 0.
    if (std::optional<PlainTextDelta> delta = read_plain_text_delta(message.payload)) {
      const std::uint64_t index = delta->index.value_or(0);
      switch (delta->kind) {
        case PlainTextDelta::Kind::Text:
          text_delta(index, std::move(delta->text), out);
          break;
        case PlainTextDelta::Kind::Reasoning:
          reasoning_delta(index, std::move(delta->text), out);
          break;
        case PlainTextDelta::Kind::ToolInput:
          tool_input_delta(index, std::move(delta->text), out);
          break;
      }
      return;
    }
  }
  json::Expected<Value> parsed = json::parse(message.payload);
  // A payload that is no JSON object is passed over and the stream goes on. An event type not
  // named below is ignored in the same way.
  if (!parsed || !parsed->is_object()) return;
  if (type == "contentBlockStart")
    block_start(*parsed, out);
  else if (type == "contentBlockDelta")
    block_delta(*parsed, out);
  else if (type == "contentBlockStop")
    block_stop(*parsed, out);
  else if (type == "messageStop")
    message_stop(*parsed, out);
  else if (type == "metadata")
    metadata(*parsed);
}

void ConverseStreamHandler::on_body_end(adapter::PartEmitter& out) {
  start(out);
  // Success is declared here and not at messageStop, so that events following it, such as the one
  // with the usage, are still read.
  if (stopped_)
    out.complete();
  else
    out.fail(core::CoreError::invalid_response_data(
        "Bedrock stream ended before its messageStop event"));
}

void ConverseStreamHandler::on_source_error(core::CoreError error, adapter::PartEmitter& out) {
  start(out);
  out.fail(std::move(error));
}

void ConverseStreamHandler::open_text(std::string id, adapter::PartEmitter& out) {
  open_text_ = id;
  out.emit(sp::TextStart{std::move(id), std::nullopt});
}

// Does nothing when no text is open, so `message_stop` and `close_blocks` can both call it and the
// block still ends once.
void ConverseStreamHandler::end_text(adapter::PartEmitter& out) {
  if (!open_text_) return;
  out.emit(sp::TextEnd{std::move(*open_text_), std::nullopt});
  open_text_.reset();
}

// The signature is sent with the end because it arrives in deltas and is complete only then. It is
// cleared along with the id, or the next reasoning block would start with this one's signature.
void ConverseStreamHandler::end_reasoning(adapter::PartEmitter& out) {
  if (!open_reasoning_) return;
  out.emit(sp::ReasoningEnd{std::move(*open_reasoning_), reasoning_metadata(signature_)});
  open_reasoning_.reset();
  signature_.reset();
}

void ConverseStreamHandler::block_start(const Value& event, adapter::PartEmitter& out) {
  const std::uint64_t index = block_index(event).value_or(next_block_index_);
  const std::string block_id = std::to_string(index);
  const Value* start = event.find("start");
  const Value* tool_use = start ? start->find("toolUse") : nullptr;
  if (tool_use) {
    const Value* name = tool_use->find("name");
    // A missing name becomes an empty string here, and the block is opened all the same.
    std::string given = name && name->is_string() ? name->as_string() : std::string();
    ToolUseBlock block;
    const Value* type = tool_use->find("type");
    block.server = type && type->is_string() && type->as_string() == detail::kServerToolUse;
    block.name =
        block.server ? std::move(given) : detail::declared_tool_name(tool_names_, std::move(given));
    const std::string* id = non_empty_string(tool_use->find("toolUseId"));
    // A call without a usable id gets one from its block index: block 3 becomes `call-3`. The id
    // is stored in the block, so the input deltas, the end and the final call agree on it.
    block.id = id ? *id : "call-" + block_id;
    out.emit(sp::ToolInputStart{block.id, block.name,
                                block.server ? std::optional(true) : std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt});
    // Comes after the emission, which still reads the id and name that this move takes away.
    tool_uses_[index] = std::move(block);
    return;
  }
  if (const Value* result = start ? start->find("toolResult") : nullptr) {
    tool_result_start(index, *result);
    return;
  }
  // Sets the index for a later start event that names none: after block 2 it would be 3.
  if (start) next_block_index_ = index + 1;
  open_text(block_id, out);
}

// The checks are independent, so one delta may yield several parts. Text, reasoning and tool input
// go through the same helpers as the quick path in `on_frame`.
void ConverseStreamHandler::block_delta(const Value& event, adapter::PartEmitter& out) {
  const Value* delta = event.find("delta");
  if (!delta) return;
  const std::uint64_t index = block_index(event).value_or(0);
  if (const std::string* text = non_empty_string(delta->find("text")))
    text_delta(index, *text, out);
  const Value* tool_use = delta->find("toolUse");
  if (const std::string* input = non_empty_string(tool_use ? tool_use->find("input") : nullptr))
    tool_input_delta(index, *input, out);
  if (const Value* pieces = delta->find("toolResult")) tool_result_delta(index, *pieces);
  // A citation of the text before it arrives whole, as a delta of its own.
  if (const Value* citation = delta->find("citation"); citation && citation->is_object())
    out.emit(detail::citation_source(citations_++, *citation));
  if (const Value* reasoning = delta->find("reasoningContent")) {
    if (const std::string* text = non_empty_string(reasoning->find("text")))
      reasoning_delta(index, *text, out);
    if (const Value* sig = reasoning->find("signature"); sig && sig->is_string()) {
      // Pieces are joined in order of arrival: `ab` then `cd` gives `abcd`. Creating the string
      // first means that even an empty signature counts as present and is passed on.
      if (!signature_) signature_.emplace();
      *signature_ += sig->as_string();
    }
    // Redacted reasoning comes whole, as base64 text: a reasoning part of no text whose metadata
    // keeps it, to be sent back as it came.
    if (const Value* redacted = reasoning->find("redactedContent");
        redacted && redacted->is_string()) {
      // Any reasoning still open is ended first, so that the redacted part does not land inside
      // it. The part below starts and ends at once and leaves `open_reasoning_` unset, so its own
      // stop event does not end it again.
      end_reasoning(out);
      const std::string block_id = std::to_string(index);
      json::Object inner;
      inner.set("redactedData", *redacted);
      out.emit(sp::ReasoningStart{block_id, std::nullopt});
      out.emit(sp::ReasoningEnd{block_id, detail::bedrock_metadata(Value(std::move(inner)))});
    }
  }
}

void ConverseStreamHandler::text_delta(std::uint64_t index, std::string text,
                                       adapter::PartEmitter& out) {
  if (text.empty()) return;
  // Text goes to the open text block, whatever index the delta names.
  if (!open_text_) open_text(std::to_string(index), out);
  out.emit(sp::TextDelta{*open_text_, std::move(text), std::nullopt});
}

void ConverseStreamHandler::reasoning_delta(std::uint64_t index, std::string text,
                                            adapter::PartEmitter& out) {
  if (text.empty()) return;
  std::string block_id = std::to_string(index);
  // An empty optional compares unequal to any string, so the first delta starts the block, and
  // further ones of the same index only add text.
  if (open_reasoning_ != block_id) {
    open_reasoning_ = block_id;
    out.emit(sp::ReasoningStart{block_id, std::nullopt});
  }
  out.emit(sp::ReasoningDelta{std::move(block_id), std::move(text), std::nullopt});
}

void ConverseStreamHandler::tool_input_delta(std::uint64_t index, std::string input,
                                             adapter::PartEmitter& out) {
  if (input.empty()) return;
  if (auto it = tool_uses_.find(index); it != tool_uses_.end()) {
    // The pieces are fragments of JSON that may not parse alone, so they are collected for
    // `block_stop` as well as sent on. The append must precede the move in the next statement.
    // Input for an index with no open tool block is ignored.
    it->second.input += input;
    out.emit(sp::ToolInputDelta{it->second.id, std::move(input), std::nullopt});
  }
}

void ConverseStreamHandler::tool_result_start(std::uint64_t index, const Value& start) {
  auto string_of = [&start](std::string_view key) -> std::optional<std::string> {
    const Value* v = start.find(key);
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
  };
  // Emits nothing yet: the result goes out whole when its block stops. A missing id becomes an
  // empty string, while a missing type or status stays unset. An earlier entry at the same index
  // is replaced.
  tool_results_[index] = ToolResultBlock{string_of("toolUseId").value_or(""), string_of("type"),
                                         string_of("status"), json::Array{}};
}

// Each piece is one result block ({"text": ...} or {"json": ...}); a text piece continues the
// text block before it, as the pieces of one text arrive.
void ConverseStreamHandler::tool_result_delta(std::uint64_t index, const Value& pieces) {
  auto it = tool_results_.find(index);
  if (it == tool_results_.end() || !pieces.is_array()) return;
  json::Array& content = it->second.content;
  for (const Value& piece : pieces.as_array()) {
    const Value* text = piece.find("text");
    // Looked up anew for each piece, since adding to the array may move its elements. With texts
    // `ab` and `cd`, a json piece and a text `e`, the content ends as three blocks: `abcd`, the
    // json and `e`.
    Value* last = content.empty() ? nullptr : content.back().find("text");
    if (text && text->is_string() && last && last->is_string())
      last->as_string() += text->as_string();
    else if (piece.is_object())
      content.push_back(piece);
  }
}

// The index is looked up among tool calls first, then tool results, and only then compared with
// the open reasoning or text. Erasing a tool entry here keeps `close_blocks` from ending it a
// second time.
void ConverseStreamHandler::block_stop(const Value& event, adapter::PartEmitter& out) {
  const std::uint64_t index = block_index(event).value_or(0);
  const std::string block_id = std::to_string(index);
  if (auto it = tool_uses_.find(index); it != tool_uses_.end()) {
    ToolUseBlock block = std::move(it->second);
    tool_uses_.erase(it);
    json::Expected<Value> input = json::parse(block.input);
    // A tool called without arguments may send no input at all, and an empty string does not
    // parse. That, like any input that is not an object, becomes `{}`.
    Value object = input && input->is_object() ? std::move(*input) : Value(json::Object{});
    out.emit(sp::ToolInputEnd{block.id, std::nullopt});
    if (block.server) {
      // Records the name before the moves below empty it; the matching result block looks it up by
      // id.
      server_calls_.insert_or_assign(block.id, block.name);
      out.emit(
          detail::server_tool_call(std::move(block.id), std::move(block.name), std::move(object)));
      return;
    }
    out.emit(sp::ToolCall{block.id, block.name, std::move(object), std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt});
    return;
  }
  if (auto it = tool_results_.find(index); it != tool_results_.end()) {
    ToolResultBlock block = std::move(it->second);
    tool_results_.erase(it);
    auto call = server_calls_.find(block.id);
    std::string name = call == server_calls_.end() ? std::string() : call->second;
    out.emit(detail::server_tool_result(std::move(block.id), std::move(name),
                                        Value(std::move(block.content)), block.status, block.type));
    return;
  }
  if (open_reasoning_) {
    if (*open_reasoning_ == block_id) end_reasoning(out);
    return;
  }
  if (open_text_ && *open_text_ == block_id) end_text(out);
}

void ConverseStreamHandler::message_stop(const Value& event, adapter::PartEmitter& out) {
  // Set even when no stop reason is given, for `on_body_end` needs only the event itself. Open
  // blocks are ended here only along with a reason; otherwise that is left to `close_blocks`.
  stopped_ = true;
  if (const Value* reason = event.find("stopReason"); reason && reason->is_string()) {
    end_text(out);
    end_reasoning(out);
    finish_reason_ = detail::map_bedrock_finish_reason(reason->as_string());
  }
  if (const std::string* stop =
          detail::matched_stop_sequence(event.find("additionalModelResponseFields")))
    stop_sequence_ = *stop;
}

void ConverseStreamHandler::metadata(const Value& event) {
  if (const Value* usage = event.find("usage")) {
    json::Expected<BedrockUsage> read = bedrock_usage_from_value(*usage);
    // Usage that cannot be read counts as an empty `BedrockUsage` and does not fail the answer. A
    // later event with usage replaces the earlier figures, it does not add to them.
    usage_ = detail::convert_bedrock_usage(read ? std::move(*read) : BedrockUsage{});
  }
  detail::keep_reply_notes(metadata_, {event.find("metrics"), event.find("trace"),
                                       event.find("performanceConfig"), event.find("serviceTier")});
}

void ConverseStreamHandler::close_blocks(adapter::PartEmitter& out) {
  end_text(out);
  end_reasoning(out);
  // Tool calls and results whose block never stopped are incomplete: they are dropped, not
  // guessed at, though a call's input block, which was opened, is ended.
  for (const auto& [index, block] : tool_uses_)
    out.emit(sp::ToolInputEnd{block.id, std::nullopt});
  // Clearing both maps means a repeated call ends no block twice.
  tool_uses_.clear();
  tool_results_.clear();
}

// An error outranks a stop reason already recorded; without either, the reason is Stop. Usage is
// moved out, so this is meant to be called once, after the last event has been read.
core::StreamPart::Finish ConverseStreamHandler::finish(bool errored) {
  core::StreamPart::Finish finish;
  if (errored)
    finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
  else
    finish.finish_reason =
        finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
  finish.usage = std::move(usage_);
  if (stop_sequence_) metadata_.set("stopSequence", Value(*stop_sequence_));
  if (!metadata_.empty()) finish.provider_metadata = detail::bedrock_metadata(Value(metadata_));
  return finish;
}

}  // namespace qelvo::providers::bedrock
