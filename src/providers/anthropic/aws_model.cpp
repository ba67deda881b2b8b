/*
 * Turns a built Messages body into a request for the AWS endpoint and describes the model for its
 * provider record. The endpoint step fixes the URL first, then has the body written to bytes and
 * the headers made, with either an API key or a SigV4 signature. URL and bytes are passed on as
 * signed; changing either afterwards would break the signature.
 */
#include "providers/anthropic/aws_model.hpp"

#include <utility>

namespace qelvo::providers::anthropic_aws {

namespace {

// A recorded call replays as the live call read it.
[[maybe_unused]] const bool g_answers_registered =
    adapter::register_recorded_answers(kProviderName, anthropic::messages_recorded_answers());

}  // namespace

AwsWireRequest build_anthropic_aws_http_request(std::string_view url, const json::Value& body,
                                                const AnthropicAwsRequestContext& context) {
  AwsWireRequest out;
  // The body is written once, before signing, because the signature is computed over this very
  // text.
  out.body = http::json_body_text(body);
  http::HeaderList headers;
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("anthropic-version", context.anthropic_version);
  if (context.workspace_id) headers.emplace_back("anthropic-workspace-id", *context.workspace_id);
  if (context.extra_headers) {
    for (const auto& [name, value] : *context.extra_headers)
      headers.emplace_back(name, value);
  }
  // With a key nothing is signed: the key goes behind the call's own headers and the list is
  // complete.
  if (const auto* key = std::get_if<ApiKey>(&context.auth)) {
    headers.emplace_back("x-api-key", key->key);
    out.headers = std::move(headers);
    return out;
  }
  // Content-Type is kept out of what the signer sees and put back in front of its result.
  http::HeaderList to_sign;
  for (auto& header : headers) {
    if (header.first != "Content-Type") to_sign.push_back(std::move(header));
  }
  // The request refers to to_sign by address, so the list must stay alive and unchanged until
  // sign_sigv4 has returned.
  const aws::SigningRequest request{"POST", url, out.body, &to_sign};
  // ApiKey has returned above, so the variant holds AwsCredentials here.
  aws::HeaderList signed_headers = aws::without_host(
      aws::sign_sigv4(std::get<aws::AwsCredentials>(context.auth), kSigningService, request));
  out.headers.emplace_back("Content-Type", "application/json");
  for (auto& header : signed_headers)
    out.headers.push_back(std::move(header));
  return out;
}

core::Result<adapter::ProviderRequest> AnthropicAwsProtocol::endpoint(
    const core::CallOptions& options, const adapter::BuiltRequest& built, bool) const {
  adapter::ProviderRequest request;
  request.url = config_.base_url + "/messages";
  AwsWireRequest wire = build_anthropic_aws_http_request(
      request.url, built.body, anthropic_aws_request_context(config_, options.headers));
  request.headers = std::move(wire.headers);
  // The body also carries the address of built.body, so built must outlive every use of that
  // pointer.
  request.body = http::RawBody{std::move(wire.body), "application/json", &built.body};
  request.retry = adapter::call_retry_settings(config_.retry, options);
  return request;
}

core::ProviderRecord AnthropicAwsProtocol::provider_record() const {
  core::ProviderRecord record;
  record.provider = std::string(kProviderName);
  record.model_id = std::string(model_id());
  record.base_url = config_.base_url;
  record.api_key_source = core::key_source_or_explicit(config_.api_key_source);
  json::Object options;
  // Only the kind of authentication is recorded, not the key or the credentials.
  options.push_back(
      "auth_kind", json::Value(std::holds_alternative<ApiKey>(config_.auth) ? "api_key" : "sigv4"));
  options.push_back("api_version", json::Value(config_.anthropic_version));
  options.push_back("workspace_id",
                    config_.workspace_id ? json::Value(*config_.workspace_id) : json::Value());
  record.provider_options = json::Value(std::move(options));
  return record;
}

core::LanguageModel create_anthropic_aws_model(AnthropicAwsConfig config, std::string model_id) {
  return adapter::make_language_model(AnthropicAwsProtocol(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::anthropic_aws
