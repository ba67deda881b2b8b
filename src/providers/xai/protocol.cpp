#include "providers/xai/protocol.hpp"

#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "core/types/provider_record.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/xai/convert.hpp"
#include "providers/xai/detail/errors.hpp"
#include "providers/xai/detail/mapping.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai {

namespace {

const json::Array& messages_of(const json::Value& body) {
  static const json::Array kNone;
  const json::Value* messages = body.find("messages");
  return messages != nullptr && messages->is_array() ? messages->as_array() : kNone;
}

// A chunk the common reader leaves, read by xAI's records (their failure texts are xAI's).
json::Expected<chat_completions::FullChunk> read_xai_chunk(
    json::Value value, const chat_completions::ProviderProfile&) {
  json::Expected<XaiStreamChunk> read = read_xai_stream_chunk(std::move(value));
  if (!read) return std::unexpected(std::move(read.error()));
  chat_completions::FullChunk out;
  chat_completions::StreamChunk& chunk = out.chunk;
  chunk.id = std::move(read->id);
  chunk.model = std::move(read->model);
  chunk.created = read->created;
  chunk.citations = std::move(read->citations);
  chunk.choices.reserve(read->choices.size());
  for (XaiStreamChoice& from : read->choices) {
    chat_completions::StreamChoice& to = chunk.choices.emplace_back();
    to.index = from.index;
    to.finish_reason = std::move(from.finish_reason);
    to.delta.content = std::move(from.delta.content);
    to.delta.reasoning_content = std::move(from.delta.reasoning_content);
    if (!from.delta.tool_calls) continue;
    std::vector<chat_completions::DeltaToolCall>& calls = to.delta.tool_calls.emplace();
    calls.reserve(from.delta.tool_calls->size());
    for (XaiDeltaToolCall& call : *from.delta.tool_calls) {
      chat_completions::DeltaToolCall& into = calls.emplace_back();
      into.index = call.index.value_or(0);
      into.id = std::move(call.id);
      if (call.function)
        into.function = chat_completions::DeltaFunction{std::move(call.function->name),
                                                        std::move(call.function->arguments)};
    }
  }
  if (read->usage) out.usage = detail::convert_xai_usage(*read->usage);
  return out;
}

}  // namespace

core::Result<adapter::BuiltRequest> XaiProtocol::build(const core::CallOptions& options,
                                                       bool stream) const {
  core::Result<XaiRequest> made = build_xai_chat_request(model_id(), options, stream);
  if (!made) return std::unexpected(std::move(made.error()));
  return adapter::BuiltRequest{std::move(made->body), std::move(made->warnings), {}};
}

core::Result<adapter::ProviderRequest> XaiProtocol::endpoint(const core::CallOptions& options,
                                                             const adapter::BuiltRequest& built,
                                                             bool) const {
  return adapter::bearer_json_post(config_.base_url + "/chat/completions", config_.api_key,
                                   built.body, config_.retry_settings, options);
}

core::Result<core::LanguageModelGenerateResult> XaiProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest& built) const {
  json::Expected<json::Value> value = json::parse(reply.body);
  if (!value) return std::unexpected(core::core_error_from_json_error(value.error()));
  if (std::optional<core::CoreError> error =
          detail::xai_reply_error(*value, reply.status, encoding::to_utf8_lossy(reply.body)))
    return std::unexpected(std::move(*error));
  json::Expected<XaiChatResponse> read = read_xai_chat_response(std::move(*value));
  if (!read) return std::unexpected(core::core_error_from_json_error(read.error()));
  if (!read->choices || read->choices->empty())
    return std::unexpected(core::CoreError::invalid_response_data("no choices in response"));

  core::LanguageModelGenerateResult result;
  detail::map_xai_reply(*read, read->choices->front(), messages_of(built.body), result);
  return result;
}

core::CoreError XaiProtocol::json_stream_reply_error(std::string_view body,
                                                     const adapter::StreamReply& head) const {
  json::Expected<json::Value> value = json::parse(body);
  if (!value) return core::core_error_from_json_error(value.error());
  if (std::optional<core::CoreError> error =
          detail::xai_reply_error(*value, head.status, encoding::to_utf8_lossy(body)))
    return std::move(*error);
  return core::CoreError::invalid_response_data(
      "expected SSE stream but got JSON response without an error object");
}

std::optional<core::CoreError> XaiProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply& head) const {
  json::Expected<json::Value> value = json::parse(frame.data);
  if (!value) return std::nullopt;
  return detail::xai_reply_error(*value, head.status, frame.data);
}

adapter::StreamHandlerPtr<http::SseEvent> XaiProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions&, adapter::BuiltRequest& built) const {
  // Raw chunks are never asked of xAI's stream.
  return std::make_unique<chat_completions::ChatStreamHandler>(
      detail::kXaiDialect, false, messages_of(built.body),
      chat_completions::StreamReaders{read_xai_chunk, detail::xai_stream_error});
}

core::ProviderRecord XaiProtocol::provider_record() const {
  // The shape every chat-completions endpoint records, with the plain dialect and none of the
  // OpenAI-only options.
  core::ProviderRecord record;
  record.provider = std::string(kXaiProviderId);
  record.model_id = std::string(model_id());
  record.base_url = config_.base_url;
  record.api_key_source = core::key_source_or_explicit(config_.api_key_source);
  record.profile = chat_completions::provider_profile_to_value(chat_completions::ProviderProfile{});
  core::ProviderOptions options;
  options.max_retries = config_.retry_settings.max_retries;
  record.provider_options = core::provider_options_to_value(options);
  return record;
}

}  // namespace qelvo::providers::xai
