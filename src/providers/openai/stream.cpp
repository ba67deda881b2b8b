/*
 * Decodes a chat completion delivered as server-sent events into typed stream parts. Each next()
 * call returns a queued part, and when there is none it reads events until one of them queues
 * something or the stream closes. An event is parsed, checked for an error, searched for usage and
 * then split into reasoning, text, tool call and source parts. Open blocks and unfinished tool
 * calls are kept between events, and closing ends them before the single Finish part is queued.
 */
#include "providers/openai/stream.hpp"

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/http/body_stream.hpp"
#include "provider_utils/http/stream_error.hpp"
#include "providers/openai/mapping.hpp"
#include "providers/openai/wire.hpp"

namespace qelvo::providers::openai {

namespace {

using core::StreamPart;

// Every text part of a chat stream shares one id, and every reasoning part another: the protocol
// has a single text block and a single reasoning block per response.
constexpr std::string_view kTextId = "0";
constexpr std::string_view kReasoningId = "reasoning-0";
constexpr std::string_view kDone = "[DONE]";

// A tool call under construction: the arguments grow fragment by fragment and are turned into the
// call's input just when it is flushed.
struct PendingToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

class OpenAIStreamDecoder final : public core::PartStream {
 public:
  // `first` is an event the caller has already taken from the stream; it is handled before
  // anything is read from `events`.
  OpenAIStreamDecoder(std::optional<http::SseItem> first, http::SseEventStream events,
                      std::vector<core::Warning> warnings,
                      std::optional<std::string> stream_usage_key, bool include_raw)
      : first_(std::move(first)),
        events_(std::move(events)),
        warnings_(std::move(warnings)),
        usage_key_(std::move(stream_usage_key)),
        include_raw_(include_raw) {}

  core::Task<std::optional<core::StreamItem>> next() override {
    // The start part goes out without reading the body, so the warnings reach the consumer before
    // any event is handled.
    if (phase_ == Phase::Created) {
      phase_ = Phase::Reading;
      co_return core::StreamItem(StreamPart(StreamPart::StreamStart{std::move(warnings_)}));
    }
    // An event may queue nothing, for example a chunk that holds just usage, so reading continues
    // until there is a part or the stream has closed.
    while (queue_.empty() && phase_ == Phase::Reading) {
      std::optional<http::SseItem> item;
      // An empty `first_` still goes to handle(), where it means that the body ended before its
      // first event.
      if (has_first_) {
        has_first_ = false;
        item = std::move(first_);
      } else {
        item = co_await events_.next();
      }
      handle(std::move(item));
    }
    // An empty queue here means the phase is Closed, so further calls keep returning nullopt.
    if (queue_.empty()) co_return std::nullopt;
    core::StreamItem out(std::move(queue_.front()));
    queue_.pop_front();
    co_return std::optional<core::StreamItem>(std::move(out));
  }

 private:
  enum class Phase { Created, Reading, Closed };

  template <class P>
  void emit(P part) {
    queue_.emplace_back(std::in_place_type<P>, std::move(part));
  }

  void fail(core::CoreError error) {
    emit(StreamPart::Error{std::move(error)});
    // Must be set before close(), which reads it to choose the finish reason. The consumer gets
    // the Error part first and a Finish with reason Error last.
    errored_ = true;
    close();
  }

  void handle(std::optional<http::SseItem> item) {
    if (!item) {
      // A body that ends before the final event and before any finish reason was cut off (a
      // dropped connection looks like a clean end on a close-delimited response). Reporting it
      // as a normal "stop" would pass a truncated answer off as complete.
      if (!saw_finish_reason_)
        fail(http::body_read_error("connection closed before the stream completed"));
      else
        close();
      return;
    }
    // The item is present but holds a read error instead of an event.
    if (!item->has_value()) {
      fail(core::CoreError::invalid_response_data(item->error().display()));
      return;
    }
    const std::string& data = (*item)->data;
    // The end marker is not JSON and has to be caught before parsing. It closes the stream
    // normally even if no finish reason was seen.
    if (data == kDone) {
      close();
      return;
    }
    json::Expected<json::Value> parsed = json::parse(data);
    if (!parsed) {
      fail(core::core_error_from_json_error(parsed.error()));
      return;
    }
    json::Value& value = *parsed;
    // Copied before the value is moved into read_stream_chunk, and queued ahead of the parts
    // derived from it.
    if (include_raw_) emit(StreamPart::Raw{value});
    if (const json::Value* error = value.find("error")) {
      fail(http::api_error_from_stream_event(*error));
      return;
    }

    const json::Value* usage_node = nullptr;
    // With a key set, usage is looked up inside that member alone. For the key "meta",
    // {"meta":{"usage":{...}}} is found and a top-level "usage" is ignored.
    if (usage_key_) {
      if (const json::Value* holder = value.find(*usage_key_)) usage_node = holder->find("usage");
    } else {
      usage_node = value.find("usage");
    }
    std::optional<UsageResponse> usage;
    std::optional<json::Value> raw_usage;
    if (usage_node && !usage_node->is_null()) {
      // Usage that cannot be read is skipped and the stream goes on. It is copied at this point
      // because usage_node points into the value that is moved away below.
      if (json::Expected<UsageResponse> read = read_usage_response(*usage_node)) {
        usage = std::move(*read);
        raw_usage = *usage_node;
      }
    }

    json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(value));
    if (!chunk) {
      fail(core::core_error_from_json_error(chunk.error()));
      return;
    }
    // Sent once, from the first chunk that has an id or a model; a chunk with neither leaves it to
    // a later one.
    if (!metadata_sent_ && (chunk->id || chunk->model)) {
      metadata_sent_ = true;
      emit(StreamPart::ResponseMetadata{
          std::move(chunk->id), chunk->created ? openai_timestamp(*chunk->created) : std::nullopt,
          std::move(chunk->model)});
    }
    // A later chunk with usage replaces the earlier figures instead of adding to them. The mapping
    // has to run before `usage` is moved into usage_response_.
    if (usage) {
      usage_ = map_openai_usage(*usage, std::move(raw_usage));
      usage_response_ = std::move(usage);
    }
    for (StreamChoice& choice : chunk->choices)
      handle_choice(choice);
  }

  void end_reasoning() {
    // The open flag makes this harmless to call when no block is open, so callers need not check.
    // end_text() works the same way.
    if (!reasoning_open_) return;
    reasoning_open_ = false;
    emit(StreamPart::ReasoningEnd{std::string(kReasoningId), std::nullopt});
  }

  void end_text() {
    if (!text_open_) return;
    text_open_ = false;
    emit(StreamPart::TextEnd{std::string(kTextId), std::nullopt});
  }

  void handle_choice(StreamChoice& choice) {
    if (choice.logprobs) {
      if (json::Value* content = choice.logprobs->find("content")) logprobs_ = std::move(*content);
    }
    Delta& delta = choice.delta;
    // Both operands are members of the same type, so this binds a reference without copying. If
    // reasoning_content is present it wins, even when it is empty.
    const std::optional<std::string>& reasoning =
        delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
    // An empty fragment opens no reasoning block.
    if (reasoning && !reasoning->empty()) {
      if (!reasoning_open_) {
        reasoning_open_ = true;
        emit(StreamPart::ReasoningStart{std::string(kReasoningId), std::nullopt});
      }
      emit(StreamPart::ReasoningDelta{std::string(kReasoningId), *reasoning, std::nullopt});
    }
    // Content of any length, the empty string included, ends open reasoning and opens the text
    // block, so the two blocks do not overlap here.
    if (delta.content) {
      end_reasoning();
      if (!text_open_) {
        text_open_ = true;
        emit(StreamPart::TextStart{std::string(kTextId), std::nullopt});
      }
      emit(StreamPart::TextDelta{std::string(kTextId), std::move(*delta.content), std::nullopt});
    }
    if (delta.tool_calls) {
      // Just reasoning is ended; an open text block stays open until a finish reason or the close.
      end_reasoning();
      for (DeltaToolCall& call : *delta.tool_calls)
        accumulate(call);
    }
    if (delta.annotations) {
      const std::vector<json::Value>& annotations = *delta.annotations;
      for (std::size_t i = 0; i < annotations.size(); ++i) {
        // Annotations that yield no URL citation are skipped, but they still count towards the
        // index used for the source id.
        if (std::optional<UrlCitation> citation = url_citation_of(annotations[i]))
          emit(StreamPart::Source{annotation_source_id(i), "url", std::move(citation->url),
                                  std::move(citation->title), std::nullopt});
      }
    }
    // Ends the blocks and tool calls but not the stream: usage may still follow in a later chunk,
    // so reading continues until the end marker or the end of the body.
    if (choice.finish_reason) {
      saw_finish_reason_ = true;
      end_reasoning();
      end_text();
      flush_tool_calls();
      finish_reason_ = map_openai_finish_reason(*choice.finish_reason);
    }
  }

  // Joins the fragments of one call by its index. After an opening delta with id "a", the
  // fragments {"x": and 1} give two input deltas and the arguments {"x":1}.
  void accumulate(DeltaToolCall& call) {
    auto it = tool_calls_.find(call.index);
    bool created = false;
    if (it == tool_calls_.end()) {
      PendingToolCall entry;
      // The id and name are taken from the opening delta alone; later deltas contribute just
      // arguments.
      entry.id = call.id.value_or(std::string());
      if (call.function && call.function->name) entry.name = *call.function->name;
      it = tool_calls_.emplace(call.index, std::move(entry)).first;
      tool_order_.push_back(call.index);
      emit(StreamPart::ToolInputStart{it->second.id, it->second.name, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt});
      created = true;
    }
    if (call.function && call.function->arguments) {
      const std::string& fragment = *call.function->arguments;
      // The delta that opens a call often carries an empty fragment; it is no input yet.
      if (!created || !fragment.empty()) {
        it->second.arguments += fragment;
        emit(StreamPart::ToolInputDelta{it->second.id, fragment, std::nullopt});
      }
    }
  }

  void flush_tool_calls() {
    // The map has no order of its own, so the list of indexes keeps the calls in the order in
    // which they were opened.
    for (std::uint64_t index : tool_order_) {
      auto it = tool_calls_.find(index);
      if (it == tool_calls_.end()) continue;
      PendingToolCall& entry = it->second;
      // Copies the id, which is moved into the call just below; the end of the input therefore has
      // to be queued first.
      emit(StreamPart::ToolInputEnd{entry.id, std::nullopt});
      StreamPart::ToolCall call;
      call.tool_call_id = std::move(entry.id);
      call.tool_name = std::move(entry.name);
      call.input = tool_input_from_arguments(entry.arguments);
      emit(std::move(call));
    }
    // Emptied so that close() does not emit the same calls again after a finish reason has flushed
    // them.
    tool_calls_.clear();
    tool_order_.clear();
  }

  // Runs once per stream, because handle() is called just in the Reading phase and this leaves it.
  // After a finish reason the three calls below find nothing open unless later chunks opened
  // something.
  void close() {
    end_reasoning();
    end_text();
    flush_tool_calls();
    json::Value metadata = openai_provider_metadata(std::move(logprobs_),
                                                    usage_response_ ? &*usage_response_ : nullptr);
    StreamPart::Finish finish;
    // After an error the Finish part carries no usage, even if some was received.
    if (errored_) {
      finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
    } else {
      // Without a reported reason, as when the end marker comes first, the stream counts as
      // stopped normally.
      finish.finish_reason = finish_reason_.value_or(
          core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
      if (usage_) finish.usage = std::move(*usage_);
    }
    finish.provider_metadata = std::move(metadata);
    emit(std::move(finish));
    // Stops further reading; the parts queued so far are still handed out.
    phase_ = Phase::Closed;
  }

  std::optional<http::SseItem> first_;
  // Separate from first_, because an empty first_ is itself meaningful and cannot show whether it
  // was used.
  bool has_first_ = true;
  http::SseEventStream events_;
  std::vector<core::Warning> warnings_;
  std::optional<std::string> usage_key_;
  bool include_raw_;

  Phase phase_ = Phase::Created;
  std::deque<StreamPart> queue_;
  bool text_open_ = false;
  bool reasoning_open_ = false;
  bool metadata_sent_ = false;
  bool errored_ = false;
  bool saw_finish_reason_ = false;
  std::unordered_map<std::uint64_t, PendingToolCall> tool_calls_;
  std::vector<std::uint64_t> tool_order_;
  std::optional<core::Usage> usage_;
  std::optional<UsageResponse> usage_response_;
  std::optional<core::FinishReason> finish_reason_;
  std::optional<json::Value> logprobs_;
};

}  // namespace

// Nothing is read from the body here; reading starts with the second next() call, after the start
// part.
core::PartStreamPtr openai_stream_generator(std::optional<http::SseItem> first,
                                            http::SseEventStream events,
                                            std::vector<core::Warning> warnings,
                                            std::optional<std::string> stream_usage_key,
                                            bool include_raw) {
  return std::make_unique<OpenAIStreamDecoder>(std::move(first), std::move(events),
                                               std::move(warnings), std::move(stream_usage_key),
                                               include_raw);
}

}  // namespace qelvo::providers::openai
