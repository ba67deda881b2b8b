#include "providers/cohere/chat_model.hpp"

#include <memory>
#include <utility>

#include "provider_utils/http/body.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/chat_reply.hpp"
#include "providers/cohere/detail/chat_request.hpp"
#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {

namespace {

core::HeaderMap to_header_map(const std::unordered_map<std::string, std::string>& headers) {
  return core::HeaderMap(headers.begin(), headers.end());
}

core::RetrySettings call_retry(core::RetrySettings configured, const core::CallOptions& options) {
  if (options.max_retries) configured.max_retries = *options.max_retries;
  return configured;
}

http::HttpRequest chat_request(const core::SettingsModel& settings,
                               const core::CallOptions& options, json::Value body) {
  http::HttpRequest request;
  request.method = http::HttpMethod::Post;
  request.url = cohere_chat_url(settings.base_url);
  for (auto& [name, value] : build_cohere_headers(settings.api_key, options.headers))
    request.headers.emplace_back(name, std::move(value));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = http::JsonBody{std::move(body)};
  request.abort_signal = options.abort_signal;
  request.call_id = options.call_id;
  if (options.recorder)
    request.recording =
        core::RecordingContext{options.recorder->call_id, options.recorder->recorder};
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

core::Task<core::Result<core::LanguageModelGenerateResult>> CohereChatModel::do_generate(
    const core::CallOptions& options) const {
  CohereChatRequest built = build_cohere_chat_request(settings_.model_id, options, false);
  core::Result<http::HttpResponse> response = co_await http::send_request(
      chat_request(settings_, options, built.body), call_retry(settings_.retry, options),
      http::kCohereChatErrorPaths, options.timeout);
  if (!response) co_return std::unexpected(std::move(response.error()));

  core::Result<core::LanguageModelGenerateResult> result = map_cohere_chat_body(response->body);
  if (!result) co_return result;
  result->warnings = std::move(built.warnings);
  result->request_body = std::move(built.body);
  result->response_headers = to_header_map(response->headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> CohereChatModel::do_stream(
    const core::CallOptions& options) const {
  (void)options;
  co_return std::unexpected(core::CoreError::unsupported_functionality("cohere stream"));
}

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
