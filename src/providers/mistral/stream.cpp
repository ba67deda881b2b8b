/*
 * Turns the events of one streamed chat completion into stream parts. on_frame parses an event,
 * sends the response metadata once and passes each choice to handle_choice, which writes
 * reasoning, text and tool calls. Usage and finish reason are only remembered on the way and come
 * out in finish. reasoning_id_ doubles as the sign that a reasoning block is open, so it has to be
 * cleared wherever that block ends.
 */
#include "providers/mistral/stream.hpp"

#include <chrono>
#include <utility>

#include "core/json/parse.hpp"
#include "core/types/utc_time.hpp"
#include "provider_utils/http/stream_error.hpp"
#include "providers/mistral/detail/mapping.hpp"

namespace qelvo::providers::mistral {

namespace {

using core::StreamPart;

constexpr std::string_view kDone = "[DONE]";
// Every text block of a stream has this id, also when a block starts again after reasoning.
constexpr std::string_view kTextId = "0";

// "rc-<nanoseconds since the Unix epoch>", read when the block starts.
std::string new_reasoning_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, written as 0 to keep a second minus sign out
  // of the id.
  return "rc-" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

void MistralStreamHandler::on_frame(http::SseEvent& event, adapter::PartEmitter& out) {
  // The end marker is not JSON, so it has to be caught before the parse, which would report it as
  // an error.
  if (event.data == kDone) {
    out.complete();
    return;
  }
  json::Expected<json::Value> parsed = json::parse(event.data);
  if (!parsed) {
    out.fail(core::core_error_from_json_error(parsed.error()));
    return;
  }
  // An error comes as an ordinary event, so it is looked for before the value is read as a chunk.
  if (const json::Value* error = parsed->find("error")) {
    out.fail(http::api_error_from_stream_event(*error));
    return;
  }
  json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(*parsed));
  if (!chunk) {
    out.fail(core::core_error_from_json_error(chunk.error()));
    return;
  }
  // Waits for the first chunk that names an id or a model; the flag keeps later chunks from
  // sending the part again.
  if (!metadata_sent_ && (chunk->id || chunk->model)) {
    metadata_sent_ = true;
    out.emit(StreamPart::ResponseMetadata{
        std::move(chunk->id),
        chunk->created ? core::unix_seconds_text(*chunk->created) : std::nullopt,
        std::move(chunk->model)});
  }
  // A later usage replaces an earlier one; the counts are not added up.
  if (chunk->usage) last_usage_ = detail::convert_mistral_usage(*chunk->usage);
  for (StreamChoice& choice : chunk->choices)
    handle_choice(choice, out);
}

void MistralStreamHandler::end_reasoning(adapter::PartEmitter& out) {
  if (!reasoning_id_) return;
  blocks_.end_reasoning(out, *reasoning_id_);
  reasoning_id_.reset();
}

void MistralStreamHandler::handle_choice(StreamChoice& choice, adapter::PartEmitter& out) {
  Delta& delta = choice.delta;
  // Reasoning goes before text, so a delta holding both writes its reasoning, closes that block
  // and then writes the text.
  if (std::optional<std::string> reasoning = detail::mistral_message_reasoning(delta.content)) {
    // Only the first delta of a run closes the text and takes a new id; the following ones
    // continue under the same id.
    if (!reasoning_id_) {
      blocks_.end_text(out, kTextId);
      reasoning_id_ = new_reasoning_id();
    }
    blocks_.reasoning_delta(out, *reasoning_id_, std::move(*reasoning));
  }
  if (std::optional<std::string> text = detail::mistral_message_text(delta.content)) {
    end_reasoning(out);
    blocks_.text_delta(out, kTextId, std::move(*text));
  }
  if (delta.tool_calls) {
    // Mistral streams each call whole, in one chunk.
    for (DeltaToolCall& call : *delta.tool_calls) {
      // Each call starts at index 0, so it is flushed before the next one in the list begins.
      adapter::ToolCallAccumulator::Call& entry =
          tool_calls_.start(out, 0, std::move(call.id), std::move(call.function.name));
      if (!call.function.arguments.empty()) tool_calls_.append(out, entry, call.function.arguments);
      tool_calls_.flush(out);
    }
  }
  if (choice.finish_reason) {
    out.allow_body_end();
    blocks_.end_text(out, kTextId);
    end_reasoning(out);
    last_finish_reason_ = detail::map_mistral_finish_reason(*choice.finish_reason);
  }
}

void MistralStreamHandler::close_blocks(adapter::PartEmitter& out) {
  // Text and reasoning are never open at once: at most one block ends here.
  blocks_.end_all(out);
  reasoning_id_.reset();
}

StreamPart::Finish MistralStreamHandler::finish(bool errored) {
  StreamPart::Finish finish;
  if (errored) {
    finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
  } else {
    finish.finish_reason = last_finish_reason_.value_or(
        core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
    // The usage is moved out, so finish is meant to run once, at the end of the stream.
    finish.usage = std::move(last_usage_);
  }
  json::Object metadata;
  metadata.push_back("mistral", json::Value(json::Object()));
  finish.provider_metadata = json::Value(std::move(metadata));
  return finish;
}

}  // namespace qelvo::providers::mistral
