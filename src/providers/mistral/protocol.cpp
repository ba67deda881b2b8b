#include "providers/mistral/protocol.hpp"

#include <utility>

#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/mistral/convert.hpp"
#include "providers/mistral/detail/mapping.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral {

namespace {

// A chunk the common reader leaves, read by Mistral's records: the text and the "thinking" items
// of its content, its whole tool calls and its usage.
json::Expected<chat_completions::FullChunk> read_mistral_chunk(
    json::Value value, const chat_completions::ProviderProfile&) {
  json::Expected<StreamChunk> read = read_stream_chunk(std::move(value));
  if (!read) return std::unexpected(std::move(read.error()));
  chat_completions::FullChunk out = chat_completions::full_chunk_head(*read);
  chat_completions::StreamChunk& chunk = out.chunk;
  for (StreamChoice& from : read->choices) {
    chat_completions::StreamChoice& to = chunk.choices.emplace_back();
    to.finish_reason = std::move(from.finish_reason);
    to.delta.reasoning_content = detail::mistral_message_reasoning(from.delta.content);
    to.delta.content = detail::mistral_message_text(from.delta.content);
    if (!from.delta.tool_calls) continue;
    std::vector<chat_completions::DeltaToolCall>& calls = to.delta.tool_calls.emplace();
    calls.reserve(from.delta.tool_calls->size());
    for (DeltaToolCall& call : *from.delta.tool_calls) {
      chat_completions::DeltaToolCall& into = calls.emplace_back();
      into.id = std::move(call.id);
      into.function = chat_completions::DeltaFunction{std::move(call.function.name),
                                                      std::move(call.function.arguments)};
    }
  }
  if (read->usage) out.usage = detail::convert_mistral_usage(*read->usage);
  return out;
}

}  // namespace

core::Result<adapter::BuiltRequest> MistralProtocol::build(const core::CallOptions& options,
                                                           bool stream) const {
  core::Result<json::Value> body = build_mistral_chat_request(model_id(), options, stream);
  if (!body) return std::unexpected(std::move(body.error()));
  return adapter::BuiltRequest{std::move(*body), {}, {}};
}

core::Result<adapter::ProviderRequest> MistralProtocol::endpoint(const core::CallOptions& options,
                                                                 const adapter::BuiltRequest& built,
                                                                 bool) const {
  adapter::ProviderRequest request =
      adapter::bearer_json_post(settings_.base_url + "/chat/completions", settings_.api_key,
                                built.body, settings_.retry, options);
  request.error_paths = &kMistralErrorPaths;
  return request;
}

core::Result<core::LanguageModelGenerateResult> MistralProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest&) const {
  json::Expected<ChatCompletionResponse> read = read_chat_completion_response(reply.body);
  if (!read) return std::unexpected(core::core_error_from_json_error(read.error()));
  if (read->choices.empty())
    return std::unexpected(core::CoreError::invalid_response_data("no choices in response"));

  Choice& first = read->choices.front();
  chat_completions::ChatReply chat;
  chat.id = std::move(read->id);
  chat.model = std::move(read->model);
  chat.created = read->created;
  chat.usage = detail::convert_mistral_usage(read->usage);
  chat_completions::MessageResponse& message = chat.choice.message;
  message.role = std::move(first.message.role);
  message.reasoning_content = detail::mistral_message_reasoning(first.message.content);
  message.content = detail::mistral_message_text(first.message.content);
  chat_completions::move_tool_calls(first.message.tool_calls, message);
  chat.choice.finish_reason = std::move(first.finish_reason);
  static const json::Array kNoMessages;
  return chat_completions::map_chat_reply(chat, detail::kMistralDialect, kNoMessages);
}

std::optional<core::CoreError> MistralProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply&) const {
  return adapter::sse_error_member(frame);
}

adapter::StreamHandlerPtr<http::SseEvent> MistralProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions&, adapter::BuiltRequest&) const {
  return std::make_unique<chat_completions::ChatStreamHandler>(
      detail::kMistralDialect, false, json::Array(),
      chat_completions::StreamReaders{read_mistral_chunk, nullptr});
}

core::ProviderRecord MistralProtocol::provider_record() const {
  core::ProviderRecord record;
  record.provider = std::string(kMistralProviderId);
  record.model_id = settings_.model_id;
  record.base_url = settings_.base_url;
  record.api_key_source = std::string(settings_.api_key_source_label());
  return record;
}

}  // namespace qelvo::providers::mistral
