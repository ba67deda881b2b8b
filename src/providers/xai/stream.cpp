/*
 * Turns the events of a streamed reply into stream parts. on_frame parses an event and passes the
 * chunk down through handle_chunk and handle_choice to handle_fragment. The handler keeps open
 * blocks, unfinished tool calls, the last usage and the last finish reason between events, since
 * one block or call can span many chunks. close_blocks ends what is still open, and finish reports
 * the usage and reason gathered so far.
 */
#include "providers/xai/stream.hpp"

#include <cstdint>
#include <utility>

#include "core/json/parse.hpp"
#include "core/types/utc_time.hpp"
#include "providers/xai/detail/errors.hpp"
#include "providers/xai/detail/mapping.hpp"

namespace qelvo::providers::xai {

namespace {

using core::StreamPart;

constexpr std::string_view kDone = "[DONE]";

// Names a choice's blocks: chunk id "abc" gives "text-abc" and "reasoning-abc". Without an id the
// choice index is used, as in "text-1", and 0 when that is missing too.
std::string choice_base(const std::optional<std::string>& chunk_id, const XaiStreamChoice& choice) {
  if (chunk_id) return *chunk_id;
  return std::to_string(choice.index.value_or(0));
}

}  // namespace

void XaiStreamHandler::on_frame(http::SseEvent& event, adapter::PartEmitter& out) {
  // The end marker is not valid JSON, so it has to be caught before the parse, which would report
  // it as a failure.
  if (event.data == kDone) {
    out.complete();
    return;
  }
  json::Expected<json::Value> parsed = json::parse(event.data);
  if (!parsed) {
    out.fail(core::core_error_from_json_error(parsed.error()));
    return;
  }
  if (const json::Value* error = parsed->find("error")) {
    out.fail(detail::xai_stream_error(*error, event.data));
    return;
  }
  json::Expected<XaiStreamChunk> chunk = read_xai_stream_chunk(std::move(*parsed));
  if (!chunk) {
    out.fail(core::core_error_from_json_error(chunk.error()));
    return;
  }
  handle_chunk(*chunk, out);
}

void XaiStreamHandler::handle_chunk(XaiStreamChunk& chunk, adapter::PartEmitter& out) {
  if (!metadata_sent_ && (chunk.id || chunk.model)) {
    metadata_sent_ = true;
    // The id is copied, not moved, because handle_choice still needs it to name the blocks of this
    // chunk.
    out.emit(StreamPart::ResponseMetadata{
        chunk.id, chunk.created ? core::unix_seconds_text(*chunk.created) : std::nullopt,
        std::move(chunk.model)});
  }
  if (chunk.citations) {
    for (std::string& url : *chunk.citations)
      out.emit(StreamPart::Source{detail::next_xai_source_id(), "url", std::move(url), {}, {}});
  }
  // A later usage replaces the earlier one and is not added to it: 10 tokens and then 25 leave 25.
  if (chunk.usage) last_usage_ = detail::convert_xai_usage(*chunk.usage);
  for (XaiStreamChoice& choice : chunk.choices)
    handle_choice(chunk.id, choice, out);
}

void XaiStreamHandler::handle_choice(const std::optional<std::string>& chunk_id,
                                     XaiStreamChoice& choice, adapter::PartEmitter& out) {
  XaiDelta& delta = choice.delta;
  const std::string base = choice_base(chunk_id, choice);

  if (delta.content && !delta.content->empty()) {
    // Reasoning is closed by any non-empty content, even when that content is an echo of the
    // prefill and is then dropped.
    close_open_reasoning(out);
    if (!detail::is_prefill_echo(messages_, *delta.content))
      blocks_.text_delta(out, "text-" + base, std::move(*delta.content));
  }

  if (delta.reasoning_content && !delta.reasoning_content->empty()) {
    std::string id = "reasoning-" + base;
    // A new block starts with an empty string here, which cannot equal a non-empty delta, so its
    // first delta is sent. Only direct repeats are dropped: "ab", "ab", "c", "ab" sends "ab", "c",
    // "ab".
    std::string& last = last_reasoning_text_[id];
    // A delta that repeats the block's previous one adds nothing.
    if (last != *delta.reasoning_content) {
      // Remembered before the delta is moved into the block below.
      last = *delta.reasoning_content;
      // Reasoning that resumes after a text or a tool call opens its block again.
      if (!blocks_.is_open(adapter::BlockTracker::Kind::Reasoning, id)) open_reasoning_id_ = id;
      blocks_.reasoning_delta(out, id, std::move(*delta.reasoning_content));
    }
  }

  if (delta.tool_calls) {
    // Some replies carry an empty list beside every reasoning delta: no call, nothing to close.
    if (!delta.tool_calls->empty()) close_open_reasoning(out);
    for (XaiDeltaToolCall& fragment : *delta.tool_calls)
      handle_fragment(fragment, out);
  }

  if (choice.finish_reason) {
    out.allow_body_end();
    last_finish_reason_ = detail::map_xai_finish_reason(*choice.finish_reason);
    // The finish reason emits the joined calls at once, without waiting for the end of the stream.
    tool_calls_.flush(out);
  }
}

// The first fragment of an index starts the call with its id and name; later ones only add
// arguments, and an id or name in them is ignored. Fragments without an index share index 0 and so
// join one call.
void XaiStreamHandler::handle_fragment(XaiDeltaToolCall& fragment, adapter::PartEmitter& out) {
  const std::uint64_t index = fragment.index.value_or(0);
  adapter::ToolCallAccumulator::Call* call = tool_calls_.find(index);
  // Kept in a flag because call is set below either way. An opening "" is skipped, then {"a": and
  // 1} are appended and join to {"a":1}.
  const bool existed = call != nullptr;
  if (!existed) {
    std::string name;
    if (fragment.function && fragment.function->name) name = std::move(*fragment.function->name);
    call = &tool_calls_.start(out, index, fragment.id.value_or(std::string()), std::move(name));
  }
  if (fragment.function && fragment.function->arguments) {
    const std::string& piece = *fragment.function->arguments;
    // The fragment that opens a call often carries an empty text; it is no input yet.
    if (existed || !piece.empty()) tool_calls_.append(out, *call, piece);
  }
}

void XaiStreamHandler::close_open_reasoning(adapter::PartEmitter& out) {
  if (!open_reasoning_id_) return;
  blocks_.end_reasoning(out, *open_reasoning_id_);
  open_reasoning_id_.reset();
}

void XaiStreamHandler::close_blocks(adapter::PartEmitter& out) {
  blocks_.end_all(out);
  // end_all has ended the reasoning block too, so its id is cleared to keep close_open_reasoning
  // from ending it again.
  open_reasoning_id_.reset();
  tool_calls_.flush(out);
}

StreamPart::Finish XaiStreamHandler::finish(bool) {
  StreamPart::Finish finish;
  finish.finish_reason = last_finish_reason_.value_or(
      core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt});
  // The stored usage is moved out, so finish is to be called once.
  finish.usage = last_usage_ ? std::move(*last_usage_) : detail::zero_xai_usage();
  return finish;
}

}  // namespace qelvo::providers::xai
