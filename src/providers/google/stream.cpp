#include "providers/google/stream.hpp"
#include "providers/google/detail/members.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"

namespace qelvo::providers::google {

namespace {

using google::detail::code_execution_result;
using google::detail::member_or_empty_object;
using google::detail::optional_string;
using google::detail::own_id;
using google::detail::string_member;
using google::detail::string_or_empty;

using core::StreamPart;
using Kind = adapter::BlockTracker::Kind;

}  // namespace

std::string GoogleStreamHandler::next_block_id() {
  return std::to_string(block_counter_++);
}

void GoogleStreamHandler::end_text(adapter::PartEmitter& out) {
  if (!text_id_) return;
  blocks_.end_text(out, *text_id_);
  text_id_.reset();
}

void GoogleStreamHandler::end_reasoning(adapter::PartEmitter& out) {
  if (!reasoning_id_) return;
  // The end carries the block's signature, which is where a stream's reader takes it from (as
  // from the ends of every provider's reasoning).
  blocks_.end_reasoning(out, *reasoning_id_, std::exchange(reasoning_signature_, std::nullopt));
  reasoning_id_.reset();
}

void GoogleStreamHandler::on_frame(http::SseEvent& event, adapter::PartEmitter& out) {
  // Nearly every chunk is text or thoughts with the usage so far: those are read straight from
  // their text, every other chunk is parsed whole.
  if (read_plain_chunk(event.data, plain_)) {
    handle_plain_chunk(plain_, out);
    return;
  }
  json::Expected<json::Value> value = json::parse(event.data);
  if (!value) {
    out.fail(core::core_error_from_json_error(value.error()));
    return;
  }
  // A failure after the answer began comes as an event of its own, with the code, message and
  // status an error answer carries; it ends the stream there. (One sent first fails the call
  // before any stream is handed out: the protocol's first_frame_error.)
  if (std::optional<core::CoreError> error = adapter::reported_error(*value, event.data)) {
    out.fail(std::move(*error));
    return;
  }
  json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(*value));
  if (!chunk) {
    out.fail(core::core_error_from_json_error(chunk.error()));
    return;
  }
  handle_chunk(*chunk, out);
}

void GoogleStreamHandler::send_metadata(std::optional<std::string> id,
                                        std::optional<std::string> model_version,
                                        adapter::PartEmitter& out) {
  metadata_sent_ = true;
  out.emit(StreamPart::ResponseMetadata{std::move(id), timestamp_, std::move(model_version)});
}

void GoogleStreamHandler::handle_chunk(StreamChunk& chunk, adapter::PartEmitter& out) {
  if (!metadata_sent_ && chunk.responseId)
    send_metadata(std::move(chunk.responseId), std::move(chunk.modelVersion), out);
  // Most chunks repeat the usage so far; only the last one counts, converted at the Finish.
  if (chunk.usageMetadata) usage_metadata_ = std::move(chunk.usageMetadata);
  if (chunk.promptFeedback) slots_.prompt_feedback = std::move(chunk.promptFeedback);
  if (!chunk.candidates || chunk.candidates->empty()) {
    handle_no_candidate(out);
    return;
  }
  handle_candidate(chunk.candidates->front(), out);
}

// What handle_chunk does, for a chunk that has no prompt feedback and whose first candidate has
// neither grounding, URL context nor safety ratings.
void GoogleStreamHandler::handle_plain_chunk(PlainChunk& chunk, adapter::PartEmitter& out) {
  if (!metadata_sent_ && chunk.responseId) {
    std::optional<std::string> model_version;
    if (chunk.modelVersion) model_version.emplace(*chunk.modelVersion);
    send_metadata(std::string(*chunk.responseId), std::move(model_version), out);
  }
  // The usage read before goes back to the chunk's storage for the next read.
  if (chunk.usageMetadata) usage_metadata_.swap(chunk.usageMetadata);
  if (chunk.candidate_count == 0) {
    handle_no_candidate(out);
    return;
  }
  PlainCandidate& candidate = chunk.candidate_storage.front();
  if (candidate.parts) {
    for (std::size_t i = 0; i < candidate.part_count; ++i)
      handle_plain_part(candidate.part_storage[i], out);
  }
  if (candidate.finishReason) handle_finish(*candidate.finishReason, candidate.finishMessage, out);
}

void GoogleStreamHandler::handle_no_candidate(adapter::PartEmitter& out) {
  // A refused prompt: no candidate, only the block reason. It ends the answer as a filter.
  if (std::optional<std::string> blocked = prompt_block_reason(slots_.prompt_feedback)) {
    finish_reason_ = core::FinishReason{core::UnifiedFinishReason::ContentFilter, *blocked};
    out.allow_body_end();
  }
}

void GoogleStreamHandler::handle_candidate(Candidate& candidate, adapter::PartEmitter& out) {
  if (candidate.groundingMetadata) slots_.grounding_metadata = candidate.groundingMetadata;
  if (candidate.urlContextMetadata) slots_.url_context_metadata = candidate.urlContextMetadata;
  add_stream_logprobs(slots_, candidate);

  const json::Value* grounding =
      candidate.groundingMetadata ? &*candidate.groundingMetadata : nullptr;
  for (core::OutputContentPart::Source& source : sources_.take(grounding))
    out.emit(std::move(source));

  if (candidate.content && candidate.content->parts) {
    for (json::Value& part : *candidate.content->parts)
      handle_part(part, out);
  }

  if (candidate.finishReason) {
    if (candidate.safetyRatings)
      slots_.safety_ratings = json::Value(json::Array(std::move(*candidate.safetyRatings)));
    handle_finish(*candidate.finishReason, candidate.finishMessage, out);
  }
}

void GoogleStreamHandler::handle_finish(const std::string& reason,
                                        std::optional<std::string>& message,
                                        adapter::PartEmitter& out) {
  end_text(out);
  end_reasoning(out);
  if (message) slots_.finish_message = json::Value(std::move(*message));
  finish_reason_ = map_google_finish_reason(reason, tool_calls_);
  // Gemini has no end-of-stream event: the chunk with the finish reason is the last one.
  out.allow_body_end();
}

// Text and thoughts, whose text is moved out.
void GoogleStreamHandler::handle_text(std::string& text, bool thought,
                                      const std::string* signature_text,
                                      adapter::PartEmitter& out) {
  // A text's or a thought's signature goes back on the next turn whatever the API.
  std::optional<json::Value> signature = policy_.signature_metadata(signature_text);
  if (text.empty()) {
    // An empty text only hands a thought signature to the open block.
    if (text_id_ && signature) {
      out.emit(StreamPart::TextDelta{*text_id_, std::string(), std::move(signature)});
    } else if (!text_id_ && reasoning_id_ && signature) {
      reasoning_signature_ = signature;
      out.emit(StreamPart::ReasoningDelta{*reasoning_id_, std::string(), std::move(signature)});
    }
    return;
  }
  if (thought) {
    end_text(out);
    if (!reasoning_id_) {
      reasoning_id_ = next_block_id();
      blocks_.open(out, Kind::Reasoning, *reasoning_id_, signature);
    }
    if (signature) reasoning_signature_ = signature;
    blocks_.reasoning_delta(out, *reasoning_id_, std::move(text), std::move(signature));
    return;
  }
  end_reasoning(out);
  if (!text_id_) {
    text_id_ = next_block_id();
    blocks_.open(out, Kind::Text, *text_id_, signature);
  }
  blocks_.text_delta(out, *text_id_, std::move(text), std::move(signature));
}

void GoogleStreamHandler::handle_plain_part(PlainPart& part, adapter::PartEmitter& out) {
  if (part.text.kind == PlainScalar::Kind::String) {
    handle_text(part.text.text, part.thought.kind == PlainScalar::Kind::True,
                part.signature.string(), out);
    return;
  }
  // Without a text, a member of another name may make the part some other kind.
  if (part.others.empty()) return;
  json::Value value = part.to_value();
  handle_part(value, out);
}

void GoogleStreamHandler::handle_part(json::Value& part, adapter::PartEmitter& out) {
  const std::string* signature_text = string_member(part, "thoughtSignature");
  if (json::Value* text = part.find("text"); text != nullptr && text->is_string()) {
    const json::Value* thought = part.find("thought");
    handle_text(text->as_string(), thought && thought->is_bool() && thought->as_bool(),
                signature_text, out);
    return;
  }
  std::optional<json::Value> signature = policy_.signature_metadata(signature_text);

  if (const json::Value* call = part.find("functionCall")) {
    std::string id = ids_.call(own_id(*call));
    std::string name = string_or_empty(*call, "name");
    json::Value args = member_or_empty_object(*call, "args");
    const std::string input_text = json::write(args);
    adapter::emit_whole_tool_call(
        out,
        StreamPart::ToolCall{std::move(id), std::move(name), std::move(args), std::nullopt,
                             std::nullopt, optional_string(signature_text), std::move(signature)},
        input_text);
    tool_calls_ = true;
    return;
  }
  // Code execution and server-side tools run at Google: their calls are provider-executed, so
  // that no caller tries to run them, and keep the signature the next turn has to send back.
  if (const json::Value* code = part.find("executableCode")) {
    const std::string* text = string_member(*code, "code");
    if (text == nullptr || text->empty()) return;
    std::string id = ids_.call(own_id(*code));
    pending_code_ = id;
    out.emit(StreamPart::ToolCall{std::move(id), "code_execution", *code, true, std::nullopt,
                                  optional_string(signature_text), std::move(signature)});
    return;
  }
  if (const json::Value* result = part.find("codeExecutionResult")) {
    std::optional<std::string> pending = std::exchange(pending_code_, std::nullopt);
    const std::string* given = own_id(*result);
    if (given == nullptr && !pending) return;
    out.emit(StreamPart::ToolResult{given ? ids_.answer(*given) : std::move(*pending),
                                    policy_.result_name("code_execution"),
                                    code_execution_result(*result), std::nullopt, std::nullopt,
                                    std::nullopt, std::move(signature)});
    return;
  }
  const bool server_call = part.find("toolCall") != nullptr;
  if (server_call || part.find("toolResponse") != nullptr) {
    const json::Value& tool = *part.find(server_call ? "toolCall" : "toolResponse");
    std::string type = string_or_empty(tool, "toolType");
    std::string id;
    if (server_call) {
      id = ids_.call(own_id(tool));
    } else {
      // A response names the call it answers; only one without an id falls back to the latest.
      std::optional<std::string> pending = std::exchange(pending_server_, std::nullopt);
      const std::string* given = own_id(tool);
      id = given ? ids_.answer(*given) : pending ? std::move(*pending) : ids_.call(nullptr);
    }
    std::optional<json::Value> metadata = policy_.server_tool_metadata(id, type, signature_text);
    if (server_call) {
      pending_server_ = id;
      out.emit(StreamPart::ToolCall{std::move(id), "server:" + type,
                                    member_or_empty_object(tool, "args"), true, std::nullopt,
                                    optional_string(signature_text), std::move(metadata)});
    } else {
      out.emit(StreamPart::ToolResult{std::move(id), policy_.result_name("server:" + type),
                                      member_or_empty_object(tool, "response"), std::nullopt,
                                      std::nullopt, std::nullopt, std::move(metadata)});
    }
    return;
  }
  if (const json::Value* data = part.find("inlineData")) {
    end_text(out);
    end_reasoning(out);
    const std::string* bytes = string_member(*data, "data");
    const std::string* media_type = string_member(*data, "mimeType");
    if (bytes == nullptr || media_type == nullptr) return;
    out.emit(StreamPart::File{
        core::GeneratedFileData(core::file_data::Data{core::FileBytes::Base64{*bytes}}),
        *media_type, policy_.signature_metadata(signature_text)});
  }
}

void GoogleStreamHandler::close_blocks(adapter::PartEmitter& out) {
  end_text(out);
  end_reasoning(out);
}

core::StreamPart::Finish GoogleStreamHandler::finish(bool errored) {
  StreamPart::Finish finish;
  if (errored) {
    finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
  } else {
    finish.finish_reason =
        finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
    if (usage_metadata_) finish.usage = convert_google_usage(*usage_metadata_);
  }
  if (usage_metadata_) slots_.usage_metadata = serialize_google_usage_metadata(*usage_metadata_);
  finish.provider_metadata = google_provider_metadata(policy_.metadata_key, std::move(slots_));
  return finish;
}

}  // namespace qelvo::providers::google
