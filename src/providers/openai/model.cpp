#include "providers/openai/model.hpp"

#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/request.hpp"
#include "providers/chat_completions/stream.hpp"

namespace qelvo::providers::openai {

namespace {

// The request of one chat call: everything but the body, which the builder makes.
adapter::ProviderRequest chat_request(const ChatEndpoint& endpoint, const json::Value& body) {
  adapter::ProviderRequest request;
  request.url = endpoint.url;
  request.headers = adapter::json_header_list(endpoint.headers);
  request.body = http::JsonBody{body};
  request.retry = endpoint.retry;
  return request;
}

core::Result<chat_completions::ChatRequest> build_body(const ChatEndpoint& endpoint,
                                                       const core::CallOptions& options,
                                                       bool stream) {
  std::optional<core::CallOptions> storage;
  const core::CallOptions& merged =
      core::merge_body_overrides(options, endpoint.body_overrides, storage);
  return chat_completions::build_chat_completions_request(endpoint.model_id, merged, stream,
                                                          endpoint.profile);
}

ChatEndpoint openai_endpoint(const OpenAIChatModel& model, const core::CallOptions& options) {
  const OpenAIConfig& config = model.config();
  ChatEndpoint endpoint;
  endpoint.headers = build_openai_headers(config, options.headers);
  endpoint.retry = adapter::call_retry_settings(config.retry_settings, options);
  endpoint.body_overrides = config.body_overrides;
  endpoint.url = config.base_url + "/chat/completions";
  endpoint.model_id = std::string(model.model_id());
  endpoint.profile = config.profile;
  endpoint.stream_usage_key = config.profile.stream_usage_key;
  return endpoint;
}

}  // namespace

core::HeaderMap build_openai_headers(const OpenAIConfig& config,
                                     const std::optional<core::HeaderMap>& call_headers) {
  core::HeaderMap headers;
  headers.insert_or_assign("Authorization", "Bearer " + config.api_key);
  if (config.organization) headers.insert_or_assign("OpenAI-Organization", *config.organization);
  if (config.project) headers.insert_or_assign("OpenAI-Project", *config.project);
  if (config.headers) {
    for (const auto& [name, value] : *config.headers)
      headers.insert_or_assign(name, value);
  }
  return adapter::merge_headers(std::move(headers), call_headers);
}

core::Task<core::Result<core::LanguageModelGenerateResult>> run_chat_generate(
    ChatEndpoint endpoint, const core::CallOptions& options) {
  core::Result<chat_completions::ChatRequest> built = build_body(endpoint, options, false);
  if (!built) co_return std::unexpected(std::move(built.error()));
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(chat_request(endpoint, built->body), options);
  if (!response) co_return std::unexpected(std::move(response.error()));

  core::Result<core::LanguageModelGenerateResult> result =
      chat_completions::map_chat_completion_body(response->body);
  if (!result) co_return result;
  result->warnings = std::move(built->warnings);
  result->request_body = std::move(built->body);
  result->response_headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> run_chat_stream(
    ChatEndpoint endpoint, const core::CallOptions& options) {
  core::Result<chat_completions::ChatRequest> built = build_body(endpoint, options, true);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // An error object as the very first event means the request was refused: the call fails
  // rather than hand out a stream that holds nothing but the error.
  core::Result<adapter::OpenedStream<http::SseEvent>> opened = co_await adapter::post_sse(
      chat_request(endpoint, built->body), options, adapter::sse_error_member);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  core::LanguageModelStreamResult result;
  result.stream = chat_completions::openai_stream_generator(
      std::move(opened->first), std::move(opened->source), std::move(built->warnings),
      endpoint.stream_usage_key, options.include_raw_chunks.value_or(false));
  result.request_body = std::move(built->body);
  result.response_headers = std::move(opened->response_headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelGenerateResult>> OpenAIChatModel::do_generate(
    const core::CallOptions& options) const {
  // Nothing is built before the task is first resumed: the endpoint is made inside it.
  co_return co_await run_chat_generate(openai_endpoint(*this, options), options);
}

core::Task<core::Result<core::LanguageModelStreamResult>> OpenAIChatModel::do_stream(
    const core::CallOptions& options) const {
  co_return co_await run_chat_stream(openai_endpoint(*this, options), options);
}

core::ProviderRecord OpenAIChatModel::provider_record() const {
  return build_openai_compat_provider_record(config_.name, model_id_, config_);
}

core::LanguageModel create_openai_model(OpenAIConfig config, std::string model_id) {
  return std::make_shared<const OpenAIChatModel>(std::move(model_id), std::move(config));
}

}  // namespace qelvo::providers::openai
