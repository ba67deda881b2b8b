#include "providers/chat_completions/stream.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/http/stream_error.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {

namespace {

using core::StreamPart;

// Every text part of a chat stream shares one id, and every reasoning part another: the protocol
// has a single text block and a single reasoning block per response.
constexpr std::string_view kTextId = "0";
constexpr std::string_view kReasoningId = "reasoning-0";
constexpr std::string_view kDone = "[DONE]";

}  // namespace

void ChatStreamHandler::on_frame(http::SseEvent& event, adapter::PartEmitter& out) {
  const std::string& data = event.data;
  if (data == kDone) {
    out.complete();
    return;
  }
  // The common chunk is read straight from its text; any other (usage, tool calls, an error,
  // raw chunks asked for) is parsed whole first.
  if (!include_raw_) {
    if (std::optional<StreamChunk> plain = read_plain_stream_chunk(data, usage_key_)) {
      on_chunk(*plain, std::nullopt, std::nullopt, out);
      return;
    }
  }
  json::Expected<json::Value> parsed = json::parse(data);
  if (!parsed) {
    out.fail(core::core_error_from_json_error(parsed.error()));
    return;
  }
  json::Value& value = *parsed;
  if (include_raw_) out.emit(StreamPart::Raw{value});
  if (const json::Value* error = value.find("error")) {
    out.fail(http::api_error_from_stream_event(*error));
    return;
  }

  const json::Value* usage_node = nullptr;
  if (usage_key_) {
    if (const json::Value* holder = value.find(*usage_key_)) usage_node = holder->find("usage");
  } else {
    usage_node = value.find("usage");
  }
  std::optional<UsageResponse> usage;
  std::optional<json::Value> raw_usage;
  if (usage_node && !usage_node->is_null()) {
    if (json::Expected<UsageResponse> read = read_usage_response(*usage_node)) {
      usage = std::move(*read);
      raw_usage = *usage_node;
    }
  }

  json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(value));
  if (!chunk) {
    out.fail(core::core_error_from_json_error(chunk.error()));
    return;
  }
  on_chunk(*chunk, std::move(usage), std::move(raw_usage), out);
}

void ChatStreamHandler::on_chunk(StreamChunk& chunk, std::optional<UsageResponse> usage,
                                 std::optional<json::Value> raw_usage, adapter::PartEmitter& out) {
  if (!metadata_sent_ && (chunk.id || chunk.model)) {
    metadata_sent_ = true;
    out.emit(StreamPart::ResponseMetadata{
        std::move(chunk.id), chunk.created ? core::unix_seconds_text(*chunk.created) : std::nullopt,
        std::move(chunk.model)});
  }
  if (usage) {
    usage_ = map_openai_usage(*usage, std::move(raw_usage));
    usage_response_ = std::move(usage);
  }
  for (StreamChoice& choice : chunk.choices)
    handle_choice(choice, out);
}

void ChatStreamHandler::handle_choice(StreamChoice& choice, adapter::PartEmitter& out) {
  if (choice.logprobs) {
    if (json::Value* content = choice.logprobs->find("content")) logprobs_ = std::move(*content);
  }
  Delta& delta = choice.delta;
  const std::optional<std::string>& reasoning =
      delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
  if (reasoning && !reasoning->empty()) blocks_.reasoning_delta(out, kReasoningId, *reasoning);
  if (delta.content) {
    blocks_.end_reasoning(out, kReasoningId);
    blocks_.text_delta(out, kTextId, std::move(*delta.content));
  }
  if (delta.tool_calls) {
    blocks_.end_reasoning(out, kReasoningId);
    for (DeltaToolCall& call : *delta.tool_calls) {
      const DeltaFunction* function = call.function ? &*call.function : nullptr;
      tool_calls_.delta(out, call.index, call.id.value_or(std::string()),
                        function && function->name ? *function->name : std::string_view(),
                        function && function->arguments
                            ? std::optional<std::string_view>(*function->arguments)
                            : std::nullopt);
    }
  }
  if (delta.annotations) {
    const std::vector<json::Value>& annotations = *delta.annotations;
    for (std::size_t i = 0; i < annotations.size(); ++i) {
      if (std::optional<UrlCitation> citation = url_citation_of(annotations[i]))
        out.emit(StreamPart::Source{annotation_source_id(i), "url", std::move(citation->url),
                                    std::move(citation->title), std::nullopt});
    }
  }
  if (choice.finish_reason) {
    out.allow_body_end();
    close_blocks(out);
    finish_reason_ = map_openai_finish_reason(*choice.finish_reason);
  }
}

void ChatStreamHandler::close_blocks(adapter::PartEmitter& out) {
  blocks_.end_reasoning(out, kReasoningId);
  blocks_.end_text(out, kTextId);
  tool_calls_.flush(out, [](const adapter::ToolCallAccumulator::Call& call) {
    return adapter::tool_input_from_arguments(call.arguments);
  });
}

StreamPart::Finish ChatStreamHandler::finish(bool errored) {
  StreamPart::Finish finish;
  if (errored) {
    finish.finish_reason = core::FinishReason{core::UnifiedFinishReason::Error, std::nullopt};
  } else {
    finish.finish_reason =
        finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
    if (usage_) finish.usage = std::move(*usage_);
  }
  finish.provider_metadata =
      openai_provider_metadata(std::move(logprobs_), usage_response_ ? &*usage_response_ : nullptr);
  return finish;
}

core::PartStreamPtr openai_stream_generator(std::optional<core::Result<http::SseEvent>> first,
                                            adapter::FrameSourcePtr<http::SseEvent> source,
                                            std::vector<core::Warning> warnings,
                                            std::optional<std::string> stream_usage_key,
                                            bool include_raw) {
  return adapter::make_event_part_stream<http::SseEvent>(
      std::move(first), std::move(source),
      std::make_unique<ChatStreamHandler>(std::move(stream_usage_key), include_raw),
      std::move(warnings));
}

}  // namespace qelvo::providers::chat_completions
