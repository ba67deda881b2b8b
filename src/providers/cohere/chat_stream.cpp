#include "providers/cohere/detail/chat_stream.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/json/parse.hpp"
#include "core/types/unicode_space.hpp"
#include "provider_utils/adapter/block_tracker.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/tool_call_accumulator.hpp"
#include "provider_utils/http/stream_error.hpp"
#include "providers/cohere/detail/chat_reply.hpp"
#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {

namespace {

using adapter::BlockTracker;
using adapter::PartEmitter;
using core::StreamPart;

constexpr std::string_view kDone = "[DONE]";
// The text block of the answer's tool plan.
constexpr std::string_view kToolPlanId = "tool-plan";

// Blank arguments are no arguments; text that is not JSON is kept as it arrived.
json::Value streamed_tool_input(const adapter::ToolCallAccumulator::Call& call) {
  const std::string_view trimmed = core::trim_unicode_space(call.arguments);
  if (trimmed.empty()) return json::Value(json::Object());
  json::Expected<json::Value> parsed = json::parse(trimmed);
  if (parsed) return std::move(*parsed);
  return json::Value(call.arguments);
}

const std::string* string_member(const json::Value* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const json::Value* member = object->find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

std::string string_or_empty(const json::Value* object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text ? *text : std::string();
}

class CohereStreamHandler final : public adapter::StreamHandler<http::SseEvent> {
 public:
  void on_frame(http::SseEvent& frame, PartEmitter& out) override {
    // Cohere ends the stream after "message-end" with the end marker of the chat-completions
    // streams, a data line without an event name. A marker before it was not Cohere's end: what
    // follows is read on, and a body that ends there ends as a cut stream.
    if (frame.data == kDone) {
      if (out.body_end_allowed()) out.complete();
      return;
    }
    // The common events are read straight from their text, the text delta (nearly every event)
    // into no more than its strings; any other (an error, the usage of message-end, a citation)
    // is parsed whole, which also names what is wrong with it.
    if (std::optional<ContentDelta> delta = read_plain_content_delta(frame.data)) {
      on_content_delta(*delta, out);
      return;
    }
    if (std::optional<StreamEvent> plain = read_plain_stream_event(frame.data)) {
      handle(*plain, frame.data, out);
      return;
    }
    json::Expected<StreamEvent> event = read_stream_event(frame.data);
    if (!event) {
      if (std::optional<core::CoreError> error = error_in(frame.data)) {
        out.fail(std::move(*error));
        return;
      }
      out.fail(core::core_error_from_json_error(event.error()));
      return;
    }
    handle(*event, frame.data, out);
  }

  void close_blocks(PartEmitter& out) override {
    blocks_.end_all(out);
    tool_calls_.flush(out, streamed_tool_input);
  }

  StreamPart::Finish finish(bool errored) override {
    StreamPart::Finish finish;
    if (errored && !ended_in_error_) {
      finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
    } else {
      // An answer that Cohere itself ended in an error still reports its reason ("ERROR") and
      // usage.
      finish.finish_reason = finish_reason_.value_or(
          core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
      finish.usage = std::move(usage_);
    }
    finish.provider_metadata = cohere_provider_metadata(std::move(logprobs_));
    return finish;
  }

 private:
  static std::optional<core::CoreError> error_in(std::string_view data) {
    json::Expected<json::Value> value = json::parse(data);
    if (!value) return std::nullopt;
    return cohere_stream_error(*value, data);
  }

  // The error of a "message-end" whose delta holds one, with Cohere's own text.
  static core::CoreError message_end_error(std::string_view data) {
    json::Expected<json::Value> value = json::parse(data);
    const json::Value* delta = value ? value->find("delta") : nullptr;
    if (delta != nullptr) {
      if (std::optional<core::CoreError> error = cohere_stream_error(*delta, data))
        return std::move(*error);
    }
    return http::api_error_from_stream_event(json::Value(json::Object()), data);
  }

  static std::string text_id(std::uint32_t index) { return std::to_string(index); }
  static std::string reasoning_id(std::uint32_t index) {
    return "reasoning-" + std::to_string(index);
  }

  void on_content_delta(ContentDelta& delta, PartEmitter& out) {
    if (delta.thinking)
      blocks_.reasoning_delta(out, reasoning_id(delta.index), std::move(*delta.thinking));
    else if (delta.text)
      blocks_.text_delta(out, text_id(delta.index), std::move(*delta.text));
  }

  // Each delta carries the chunk of its own text: the stream's are all of them, in order, as the
  // reply lists them.
  void add_logprobs(json::Value given) {
    if (given.is_null()) return;
    json::Array& kept = logprobs_ ? logprobs_->as_array() : logprobs_.emplace().emplace_array();
    if (given.is_array()) {
      for (json::Value& item : given.as_array())
        kept.push_back(std::move(item));
    } else {
      kept.push_back(std::move(given));
    }
  }

  void handle(StreamEvent& event, std::string_view data, PartEmitter& out) {
    const std::uint32_t index = event.index.value_or(0);
    StreamMessage* message = event.delta && event.delta->message ? &*event.delta->message : nullptr;
    const json::Value* content =
        message != nullptr && message->content ? &*message->content : nullptr;
    const json::Value* tool_call =
        message != nullptr && message->tool_calls ? &*message->tool_calls : nullptr;
    const std::string& type = event.type;
    if (event.error || type == "error") {
      json::Expected<json::Value> value = json::parse(data);
      if (value) {
        if (std::optional<core::CoreError> error = cohere_stream_error(*value, data)) {
          out.fail(std::move(*error));
          return;
        }
      }
    }

    if (type == "content-delta") {
      ContentDelta delta = content_delta_of(event);
      on_content_delta(delta, out);
      if (event.logprobs) add_logprobs(std::move(*event.logprobs));
    } else if (type == "content-start") {
      // The plan comes before the content, and ends where it starts.
      blocks_.end_text(out, kToolPlanId);
      const std::string* kind = string_member(content, "type");
      if (kind != nullptr && *kind == "thinking")
        blocks_.open(out, BlockTracker::Kind::Reasoning, reasoning_id(index));
      else
        blocks_.open(out, BlockTracker::Kind::Text, text_id(index));
    } else if (type == "content-end") {
      // Ends the block its start opened under this index, whichever kind it was.
      const std::string reasoning = reasoning_id(index);
      if (blocks_.is_open(BlockTracker::Kind::Reasoning, reasoning))
        blocks_.end_reasoning(out, reasoning);
      else
        blocks_.end_text(out, text_id(index));
    } else if (type == "tool-call-delta") {
      if (open_call_ && tool_call != nullptr) {
        const std::string* fragment = string_member(tool_call->find("function"), "arguments");
        if (fragment != nullptr && !fragment->empty()) {
          if (adapter::ToolCallAccumulator::Call* call = tool_calls_.find(call_seq_))
            tool_calls_.append(out, *call, *fragment);
        }
      }
    } else if (type == "tool-plan-delta") {
      if (message != nullptr && message->tool_plan && !message->tool_plan->empty()) {
        if (!blocks_.is_open(BlockTracker::Kind::Text, kToolPlanId))
          blocks_.open(out, BlockTracker::Kind::Text, kToolPlanId, tool_plan_metadata());
        blocks_.text_delta(out, kToolPlanId, std::move(*message->tool_plan));
      }
    } else if (type == "tool-call-start") {
      if (tool_call == nullptr) return;
      // The plan comes before the calls, and ends with the first.
      blocks_.end_text(out, kToolPlanId);
      // A call still open is ended first: dropping it would lose a call the model made.
      if (open_call_) tool_calls_.flush(out, streamed_tool_input);
      const json::Value* function = tool_call->find("function");
      adapter::ToolCallAccumulator::Call& call = tool_calls_.start(
          out, ++call_seq_, string_or_empty(tool_call, "id"), string_or_empty(function, "name"));
      open_call_ = true;
      if (const std::string* arguments = string_member(function, "arguments");
          arguments != nullptr && !arguments->empty())
        tool_calls_.append(out, call, *arguments);
    } else if (type == "tool-call-end") {
      if (!open_call_) return;
      open_call_ = false;
      tool_calls_.flush(out, streamed_tool_input);
    } else if (type == "citation-start") {
      // A streamed answer's citations are the sources its reply would list, numbered alike.
      if (message != nullptr && message->citations)
        out.emit(cohere_citation_source(citation_count_++, *message->citations));
    } else if (type == "message-start") {
      out.emit(StreamPart::ResponseMetadata{std::move(event.id), std::nullopt, std::nullopt});
    } else if (type == "message-end") {
      // Every answer ends with it; the body may end after it.
      out.allow_body_end();
      if (!event.delta) return;
      if (event.delta->finish_reason)
        finish_reason_ = map_cohere_finish_reason(*event.delta->finish_reason);
      if (event.delta->usage) {
        const StreamUsage& usage = *event.delta->usage;
        usage_ =
            usage.tokens ? convert_cohere_usage(*usage.tokens, usage.cached_tokens) : core::Usage{};
      }
      if (event.delta->error) {
        ended_in_error_ = true;
        if (!event.delta->finish_reason)
          finish_reason_ = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
        out.fail(message_end_error(data));
      }
    }
    // "citation-end" and every other type carry nothing a part shows.
  }

  BlockTracker blocks_;
  adapter::ToolCallAccumulator tool_calls_;
  std::uint64_t call_seq_ = 0;  // the accumulator's index of the current call
  std::uint64_t citation_count_ = 0;
  bool open_call_ = false;
  std::optional<core::FinishReason> finish_reason_;
  core::Usage usage_;
  std::optional<json::Value> logprobs_;  // an array once there are any
  bool ended_in_error_ = false;          // the failure is the one a "message-end" reported
};

}  // namespace

adapter::StreamHandlerPtr<http::SseEvent> make_cohere_stream_handler() {
  return std::make_unique<CohereStreamHandler>();
}

std::optional<core::CoreError> cohere_stream_error(const json::Value& event,
                                                   std::string_view data) {
  if (!event.is_object()) return std::nullopt;
  if (std::optional<core::CoreError> error = adapter::reported_error(event, data)) return error;
  const json::Value* type = event.find("type");
  const bool error_type = type != nullptr && type->is_string() && type->as_string() == "error";
  if (error_type || (type == nullptr && string_member(&event, "message") != nullptr))
    return http::api_error_from_stream_event(event, data);
  return std::nullopt;
}

std::optional<core::CoreError> cohere_first_frame_error(const http::SseEvent& event) {
  json::Expected<json::Value> value = json::parse(event.data);
  if (!value) return std::nullopt;
  return cohere_stream_error(*value, event.data);
}

}  // namespace qelvo::providers::cohere
