#include "providers/xai/protocol.hpp"

#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "core/types/provider_record.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/chat_completions/stream.hpp"
#include "providers/xai/convert.hpp"
#include "providers/xai/detail/errors.hpp"
#include "providers/xai/detail/mapping.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai {

namespace {

// A chunk the common reader leaves, read by xAI's records (their failure texts are xAI's).
json::Expected<chat_completions::FullChunk> read_xai_chunk(
    json::Value value, const chat_completions::ProviderProfile&) {
  json::Expected<XaiStreamChunk> read = read_xai_stream_chunk(std::move(value));
  if (!read) return std::unexpected(std::move(read.error()));
  return detail::xai_full_chunk(*read);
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

  chat_completions::ChatReply chat = detail::xai_chat_reply(*read);
  return chat_completions::map_chat_reply(chat, detail::kXaiDialect,
                                          chat_completions::request_messages(built.body));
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
      detail::kXaiDialect, false, chat_completions::request_messages(built.body),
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
