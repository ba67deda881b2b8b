/*
 * Sends chat calls to Cohere and turns the answers into the core's result types. Generate and
 * stream calls take the same way out: the body is built, one helper adds the URL, headers, retry
 * settings and error paths, and the request is posted. A generate reply is then read and mapped as
 * a whole, while a stream passes its events to a handler that makes parts of them. The built
 * request stays in a local value across the post, because the result reports its body afterwards.
 */
#include "providers/cohere/chat_model.hpp"

#include <memory>
#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/chat_reply.hpp"
#include "providers/cohere/detail/chat_request.hpp"
#include "providers/cohere/detail/chat_stream.hpp"
#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {

namespace {

// Takes the body by const reference because both callers still need it after the post, to report
// it as request_body.
adapter::ProviderRequest chat_request(const core::SettingsModel& settings,
                                      const core::CallOptions& options, const json::Value& body) {
  adapter::ProviderRequest request;
  request.url = cohere_chat_url(settings.base_url);
  request.headers =
      adapter::json_header_list(build_cohere_headers(settings.api_key, options.headers));
  request.body = http::JsonBody{body};
  request.retry = adapter::call_retry_settings(settings.retry, options);
  request.error_paths = &http::kCohereChatErrorPaths;
  return request;
}

}  // namespace

std::string_view CohereChatModel::provider() const noexcept {
  return kCohereProviderId;
}

core::Result<core::LanguageModelGenerateResult> map_cohere_chat_body(std::string_view body) {
  json::Expected<ChatResponse> reply = read_chat_response(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  return map_cohere_chat_response(std::move(*reply));
}

// The coroutine keeps only a reference to the options and reads settings_ through this, so both
// the options and the model have to outlive the task.
core::Task<core::Result<core::LanguageModelGenerateResult>> CohereChatModel::do_generate(
    const core::CallOptions& options) const {
  CohereChatRequest built = build_cohere_chat_request(settings_.model_id, options, false);
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(chat_request(settings_, options, built.body), options);
  if (!response) co_return std::unexpected(std::move(response.error()));

  core::Result<core::LanguageModelGenerateResult> result = map_cohere_chat_body(response->body);
  if (!result) co_return result;
  // The mapping sees only the body text, so the warnings, the request body and the headers are
  // filled in here. A failed call returns the error alone, without them.
  result->warnings = std::move(built.warnings);
  result->request_body = std::move(built.body);
  result->response_headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> CohereChatModel::do_stream(
    const core::CallOptions& options) const {
  CohereChatRequest built = build_cohere_chat_request(settings_.model_id, options, true);
  core::Result<adapter::OpenedStream<http::SseEvent>> opened = co_await adapter::post_sse(
      chat_request(settings_, options, built.body), options, cohere_first_frame_error);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  core::LanguageModelStreamResult result;
  // The handler keeps the state of one answer (open blocks, the citation count, usage, logprobs),
  // so each stream gets a new one. The warnings travel in the stream here, not in the result as in
  // do_generate.
  result.stream =
      adapter::make_event_part_stream(std::move(opened->first), std::move(opened->source),
                                      make_cohere_stream_handler(), std::move(built.warnings));
  result.request_body = std::move(built.body);
  result.response_headers = std::move(opened->response_headers);
  co_return result;
}

// Names where the key came from, by its label; the key itself is not put in the record.
core::ProviderRecord CohereChatModel::provider_record() const {
  core::ProviderRecord record;
  record.provider = std::string(kCohereProviderId);
  record.model_id = settings_.model_id;
  record.base_url = settings_.base_url;
  record.api_key_source = std::string(settings_.api_key_source_label());
  return record;
}

core::LanguageModel create_cohere_model(const core::ProviderSettings& settings,
                                        std::string model_id) {
  return std::make_shared<const CohereChatModel>(
      core::model_from_settings(std::move(model_id), settings));
}

}  // namespace qelvo::providers::cohere
