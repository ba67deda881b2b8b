#include "providers/anthropic/model.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "providers/anthropic/convert.hpp"
#include "providers/anthropic/detail/messages_call.hpp"

namespace qelvo::providers::anthropic {

namespace {

struct BuiltCall {
  adapter::ProviderRequest request;
  MessagesRequest built;
};

core::Result<BuiltCall> build_call(const AnthropicMessagesModel& model,
                                   const core::CallOptions& call, bool stream) {
  const AnthropicConfig& config = model.config();
  std::optional<core::CallOptions> storage;
  const core::CallOptions& options =
      core::merge_body_overrides(call, config.body_overrides, storage);
  core::Result<MessagesRequest> built = build_messages_request(model.model_id(), options, stream);
  if (!built) return std::unexpected(std::move(built.error()));
  BuiltCall out;
  out.request.url = config.base_url + "/v1/messages";
  out.request.headers =
      adapter::json_header_list(build_anthropic_headers(config, options.headers, built->betas));
  out.request.body = http::JsonBody{built->body};
  out.request.retry = adapter::call_retry_settings(config.retry, options);
  out.built = std::move(*built);
  return out;
}

}  // namespace

core::HeaderMap build_anthropic_headers(const AnthropicConfig& config,
                                        const std::optional<core::HeaderMap>& call_headers,
                                        const BetaSet& betas) {
  core::HeaderMap headers;
  headers.insert_or_assign("anthropic-version", config.anthropic_version);
  if (config.bearer_token)
    headers.insert_or_assign("authorization", "Bearer " + *config.bearer_token);
  else
    headers.insert_or_assign("x-api-key", config.api_key);
  for (const std::optional<core::HeaderMap>* extra : {&config.headers, &call_headers}) {
    if (!*extra) continue;
    for (const auto& [name, value] : **extra)
      headers.insert_or_assign(name, value);
  }
  if (!betas.empty()) {
    std::string joined;
    for (const std::string& beta : betas) {
      if (!joined.empty()) joined += ',';
      joined += beta;
    }
    headers.insert_or_assign("anthropic-beta", std::move(joined));
  }
  return headers;
}

core::Task<core::Result<core::LanguageModelGenerateResult>> AnthropicMessagesModel::do_generate(
    const core::CallOptions& options) const {
  core::Result<BuiltCall> call = build_call(*this, options, false);
  if (!call) co_return std::unexpected(std::move(call.error()));
  co_return co_await run_messages_generate(std::move(call->request), std::move(call->built),
                                           options);
}

core::Task<core::Result<core::LanguageModelStreamResult>> AnthropicMessagesModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<BuiltCall> call = build_call(*this, options, true);
  if (!call) co_return std::unexpected(std::move(call.error()));
  co_return co_await run_messages_stream(std::move(call->request), std::move(call->built), options);
}

core::ProviderRecord AnthropicMessagesModel::provider_record() const {
  core::ProviderRecord record;
  record.provider = config_.provider;
  record.model_id = model_id_;
  record.base_url = config_.base_url;
  record.api_key_source = core::key_source_or_explicit(config_.api_key_source);
  json::Object options;
  if (config_.headers) {
    json::Object headers;
    for (const auto& [name, value] : *config_.headers)
      headers.push_back(name, json::Value(value));
    options.push_back("headers", json::Value(std::move(headers)));
  } else {
    options.push_back("headers", json::Value());
  }
  options.push_back("api_version", json::Value(config_.anthropic_version));
  options.push_back("max_retries", json::Value(config_.retry.max_retries));
  options.push_back("body_overrides",
                    config_.body_overrides ? *config_.body_overrides : json::Value());
  record.provider_options = json::Value(std::move(options));
  return record;
}

core::LanguageModel create_anthropic_model(AnthropicConfig config, std::string model_id) {
  return std::make_shared<const AnthropicMessagesModel>(std::move(model_id), std::move(config));
}

}  // namespace qelvo::providers::anthropic
