#include "providers/google/model.hpp"

#include <memory>
#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "providers/google/request.hpp"
#include "providers/google/response.hpp"
#include "providers/google/stream.hpp"

namespace qelvo::providers::google {

namespace {

constexpr ReplyMapping kGeminiReply{&convert_google_parts, "google"};

adapter::ProviderRequest gemini_request(const GoogleGenerativeAiModelRecord& record,
                                        const core::CallOptions& options, const json::Value& body,
                                        bool stream) {
  adapter::ProviderRequest request;
  request.url = google_method_url(record.base_url, record.model_id, stream);
  request.headers =
      adapter::json_header_list(build_google_headers(record.api_key, options.headers));
  request.body = http::JsonBody{body};
  request.retry = adapter::call_retry_settings(record.retry, options);
  request.error_paths = &http::kGoogleErrorPaths;
  return request;
}

}  // namespace

core::Task<core::Result<core::LanguageModelGenerateResult>> GoogleGenerativeAiModel::do_generate(
    const core::CallOptions& options) const {
  core::Result<GoogleRequest> request = build_google_request(record_.model_id, options);
  if (!request) co_return std::unexpected(std::move(request.error()));
  GoogleRequest built = std::move(*request);
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(gemini_request(record_, options, built.body, false), options);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::Result<core::LanguageModelGenerateResult> result =
      map_generate_reply(response->body, kGeminiReply);
  if (!result) co_return result;
  result->warnings = std::move(built.warnings);
  result->request_body = std::move(built.body);
  result->response_headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> GoogleGenerativeAiModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<GoogleRequest> request = build_google_request(record_.model_id, options);
  if (!request) co_return std::unexpected(std::move(request.error()));
  GoogleRequest built = std::move(*request);
  // Failures after the connection, error objects included, travel inside the stream.
  core::Result<adapter::OpenedStream<http::SseEvent>> opened = co_await adapter::post_sse(
      gemini_request(record_, options, built.body, true), options, nullptr);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  core::LanguageModelStreamResult result;
  result.stream = google_stream_generator(std::move(opened->first), std::move(opened->source),
                                          std::move(built.warnings), StreamFlavour{});
  result.request_body = std::move(built.body);
  result.response_headers = std::move(opened->response_headers);
  co_return result;
}

core::LanguageModel create_google_model(const core::GoogleConfig& config, std::string model_id) {
  return std::make_shared<const GoogleGenerativeAiModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::google
