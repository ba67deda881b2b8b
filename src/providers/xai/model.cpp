/*
 * Runs xAI chat calls over HTTP, either whole or streamed. Both paths build the body with
 * build_xai_chat_request and wrap it with xai_request, and both look for an error report inside
 * the reply as well as for a failed request. do_generate then maps the first choice into a result.
 * do_stream checks the content type and the first event before it hands the events to an
 * XaiStreamHandler. The built body is kept to the end of each path, because the mapping reads its
 * messages and the result takes it over.
 */
#include "providers/xai/model.hpp"

#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/stream_request.hpp"
#include "providers/xai/convert.hpp"
#include "providers/xai/detail/errors.hpp"
#include "providers/xai/detail/mapping.hpp"
#include "providers/xai/stream.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai {

namespace {

// The most of a JSON answer to a stream call that is read; such an answer is an error report,
// never a stream, so anything larger is refused rather than held.
constexpr std::size_t kJsonReplyLimit = http::kMaxSseFrameSize;

// Makes the same request for whole and streamed calls; the difference between them lies in the
// body. error_paths is a pointer to a namespace-scope object, so it stays valid after this
// function returns.
adapter::ProviderRequest xai_request(const openai::OpenAIConfig& config,
                                     const core::CallOptions& options, const json::Value& body) {
  core::HeaderMap headers;
  headers.insert_or_assign("Authorization", "Bearer " + config.api_key);
  adapter::ProviderRequest request;
  request.url = config.base_url + "/chat/completions";
  request.headers =
      adapter::json_header_list(adapter::merge_headers(std::move(headers), options.headers));
  request.body = http::JsonBody{body};
  request.retry = adapter::call_retry_settings(config.retry_settings, options);
  request.error_paths = &http::kErrorMessageTypePaths;
  return request;
}

// Returns a reference into the body, so the body must outlive its use and must not be moved from
// first. A missing "messages", or one that is not an array, gives an empty array, which is static
// so that the reference to it stays valid.
const json::Array& messages_of(const json::Value& body) {
  static const json::Array kNone;
  const json::Value* messages = body.find("messages");
  return messages != nullptr && messages->is_array() ? messages->as_array() : kNone;
}

// The buffer of a JSON answer to a stream call; fails past the limit.
core::Task<core::Result<std::string>> read_json_reply(http::ChunkStream& body) {
  std::string buffer;
  while (std::optional<http::ChunkItem> chunk = co_await body.next()) {
    if (!chunk->has_value()) continue;  // a failed read leaves what arrived to the parse
    // The size is tested before the append, so the buffer never grows past the limit. A reply of
    // exactly kJsonReplyLimit bytes is still accepted.
    if (buffer.size() + (*chunk)->size() > kJsonReplyLimit)
      co_return std::unexpected(core::CoreError::invalid_response_data(
          "JSON response to a stream request exceeded maximum allowed size"));
    buffer += **chunk;
  }
  co_return buffer;
}

// What a JSON answer to a stream call reports: it is never a stream.
core::CoreError stream_refusal(std::string_view buffer, std::uint16_t status) {
  // Each outcome is an error. Text that does not parse, such as a reply cut short by a failed
  // read, gives the parse error; a reported error gives that error; other JSON gives the fixed
  // message below.
  json::Expected<json::Value> value = json::parse(buffer);
  if (!value) return core::core_error_from_json_error(value.error());
  if (std::optional<core::CoreError> error =
          detail::xai_reply_error(*value, status, encoding::to_utf8_lossy(buffer)))
    return std::move(*error);
  return core::CoreError::invalid_response_data(
      "expected SSE stream but got JSON response without an error object");
}

}  // namespace

core::Task<core::Result<core::LanguageModelGenerateResult>> XaiChatModel::do_generate(
    const core::CallOptions& options) const {
  core::Result<XaiRequest> built = build_xai_chat_request(model_id_, options, false);
  if (!built) co_return std::unexpected(std::move(built.error()));
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(xai_request(config_, options, built->body), options);
  if (!response) co_return std::unexpected(std::move(response.error()));

  json::Expected<json::Value> value = json::parse(response->body);
  if (!value) co_return std::unexpected(core::core_error_from_json_error(value.error()));
  // The error test must come before read_xai_chat_response, which takes over the parsed value. It
  // also lets a reported error reach the caller instead of a complaint about missing choices.
  if (std::optional<core::CoreError> error = detail::xai_reply_error(
          *value, response->status, encoding::to_utf8_lossy(response->body)))
    co_return std::unexpected(std::move(*error));
  json::Expected<XaiChatResponse> reply = read_xai_chat_response(std::move(*value));
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));
  // An absent list and an empty one both fail, so front() below has an element to return.
  if (!reply->choices || reply->choices->empty())
    co_return std::unexpected(core::CoreError::invalid_response_data("no choices in response"));

  core::LanguageModelGenerateResult result;
  // Only the first choice is mapped; further ones are ignored. This has to run before the body is
  // moved into the result, since messages_of points into it.
  detail::map_xai_reply(*reply, reply->choices->front(), messages_of(built->body), result);
  result.warnings = std::move(built->warnings);
  result.request_body = std::move(built->body);
  result.response_headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> XaiChatModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<XaiRequest> built = build_xai_chat_request(model_id_, options, true);
  if (!built) co_return std::unexpected(std::move(built.error()));
  adapter::ProviderRequest request = xai_request(config_, options, built->body);
  // Copied out first because the next statement moves the request. Arguments of one call have no
  // fixed order of evaluation, so reading request.retry there could come after the move.
  const core::RetrySettings retry = request.retry;
  core::Result<http::StreamResponse> response =
      co_await http::open_streaming_response(adapter::http_request(std::move(request), options),
                                             retry, http::kErrorMessageTypePaths, options.timeout);
  if (!response) co_return std::unexpected(std::move(response.error()));

  const auto content_type = response->headers.find("content-type");
  // A substring test, so "application/json; charset=utf-8" matches too. Such a reply ends the call
  // with an error whatever it holds.
  if (content_type != response->headers.end() &&
      content_type->second.find("application/json") != std::string::npos) {
    core::Result<std::string> buffer = co_await read_json_reply(*response->body);
    if (!buffer) co_return std::unexpected(std::move(buffer.error()));
    co_return std::unexpected(stream_refusal(*buffer, response->status));
  }

  const std::uint16_t status = response->status;
  // Only the body is moved out of the response; its headers are still read at the end.
  adapter::FrameSourcePtr<http::SseEvent> source =
      std::make_unique<adapter::SseFrameSource>(std::move(response->body));
  // The first event is awaited before a result is returned, so that an error in it fails the call
  // itself. An error in a later event can only appear inside the stream.
  std::optional<core::Result<http::SseEvent>> first = co_await source->next();
  if (first && first->has_value()) {
    // Data that is not JSON, such as "[DONE]", is no failure here. The event is only looked at and
    // goes on unchanged to the handler, which judges it.
    if (json::Expected<json::Value> value = json::parse((*first)->data)) {
      if (std::optional<core::CoreError> error =
              detail::xai_reply_error(*value, status, (*first)->data))
        co_return std::unexpected(std::move(*error));
    }
  }

  core::LanguageModelStreamResult result;
  // The event already taken is passed along with the source, or the stream would lose its start.
  // The handler gets its own copy of the messages, so the body can be moved into the result
  // afterwards.
  result.stream = adapter::make_event_part_stream<http::SseEvent>(
      std::move(first), std::move(source),
      std::make_unique<XaiStreamHandler>(messages_of(built->body)), std::move(built->warnings));
  result.request_body = std::move(built->body);
  result.response_headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::ProviderRecord XaiChatModel::provider_record() const {
  return openai::build_openai_compat_provider_record(std::string(kXaiProviderId), model_id_,
                                                     config_);
}

core::LanguageModel create_xai_model(openai::OpenAIConfig config, std::string model_id) {
  return std::make_shared<const XaiChatModel>(std::move(model_id), std::move(config));
}

}  // namespace qelvo::providers::xai
