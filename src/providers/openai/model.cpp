#include "providers/openai/model.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"

namespace qelvo::providers::openai {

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

core::Result<adapter::BuiltRequest> OpenAIChatProtocol::build(const core::CallOptions& options,
                                                              bool stream) const {
  return build_in(config_.profile, config_.body_overrides, options, stream);
}

core::Result<adapter::ProviderRequest> OpenAIChatProtocol::endpoint(
    const core::CallOptions& options, const adapter::BuiltRequest& built, bool) const {
  adapter::ProviderRequest request;
  request.url = config_.base_url + "/chat/completions";
  request.headers = adapter::json_header_list(build_openai_headers(config_, options.headers));
  request.body = http::JsonBody{built.body};
  request.retry = adapter::call_retry_settings(config_.retry_settings, options);
  return request;
}

adapter::StreamHandlerPtr<http::SseEvent> OpenAIChatProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions& options, adapter::BuiltRequest&) const {
  return stream_handler_in(config_.profile, options);
}

core::ProviderRecord OpenAIChatProtocol::provider_record() const {
  return build_openai_compat_provider_record(config_.name, std::string(model_id()), config_);
}

core::LanguageModel create_openai_model(OpenAIConfig config, std::string model_id) {
  return adapter::make_language_model(OpenAIChatProtocol(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::openai
