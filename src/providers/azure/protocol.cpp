/*
 * Prepares an Azure chat call on top of the chat-completions protocol. The request body comes from
 * the shared builder under an Azure profile, while endpoint() joins that body with headers, URL
 * and retry settings. Headers and URL are worked out from the stored configuration for each call,
 * and the first failure is returned without a request.
 */
#include "providers/azure/protocol.hpp"

#include <utility>

#include "core/encoding/percent.hpp"
#include "core/types/base_url.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/azure/user_agent.hpp"

namespace qelvo::providers::azure {

namespace {

// Tests each byte against ASCII ranges rather than the locale, so "my-res1" passes while "a.b" and
// "a/b" fail, as does any non-ASCII letter.
bool is_host_label(std::string_view name) {
  for (unsigned char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  return true;
}

// Azure's own member is read before "openai", as a registry entry's is.
const chat_completions::ProviderProfile kAzureProfile = [] {
  chat_completions::ProviderProfile out;
  out.supports_top_k = false;
  out.provider_options_key = "azure";
  // OpenAI's assistant message, which has no member for reasoning.
  out.assistant_reasoning_key.reset();
  return out;
}();

}  // namespace

// Takes the base from base_url or the resource name, adds the path of the chosen form, then the
// version query where it applies. With resource "acme" and deployment "my model" the default path
// is "/openai/deployments/my%20model/chat/completions".
core::Result<std::string> build_azure_chat_url(const AzureChatProtocol& protocol) {
  const AzureConfig& config = protocol.config();
  std::string base;
  if (config.base_url) {
    base = core::trim_trailing_slash(*config.base_url);
  } else if (config.resource_name) {
    if (!is_host_label(*config.resource_name))
      return std::unexpected(core::CoreError::invalid_argument(
          "Azure OpenAI `resource_name` may hold only letters, digits and hyphens."));
    base = "https://" + *config.resource_name + "." + std::string(kAzureOpenAIDomain) + "/openai";
  } else {
    // Reached when a model was made by create_azure_model from a configuration that never went
    // through validate_azure_config.
    return std::unexpected(
        core::CoreError::other("resource_name or base_url required (validated at construction)"));
  }
  std::string url = base;
  if (config.use_deployment_based_urls) {
    url += "/deployments/";
    url += encoding::percent_encode(protocol.model_id());
    url += "/chat/completions";
  } else {
    url += "/v1/chat/completions";
  }
  // The leading dot demands a label before the domain, so a resource's host matches but the bare
  // domain does not.
  const std::string dotted_domain = "." + std::string(kAzureOpenAIDomain);
  // The deployment form always carries the version. The "/v1" form carries it only if the base
  // contains Azure's domain, so a base URL on another host gets no query.
  if (config.use_deployment_based_urls || base.find(dotted_domain) != std::string::npos) {
    url += "?api-version=";
    url += encoding::percent_encode(config.api_version);
  }
  return url;
}

// Later steps overwrite earlier ones, so the order of the steps is the precedence of the headers.
core::Task<core::Result<core::HeaderMap>> build_azure_headers(
    const AzureChatProtocol& protocol, const std::optional<core::HeaderMap>& call_headers) {
  const AzureConfig& config = protocol.config();
  core::HeaderMap headers;
  if (!config.auth)
    co_return std::unexpected(core::CoreError::invalid_argument(
        "Azure OpenAI has no authentication configured. Provide an `api_key` or a "
        "`token_provider`."));
  if (const AzureApiKey* key = std::get_if<AzureApiKey>(&*config.auth)) {
    headers.insert_or_assign("api-key", key->key);
  } else {
    const AzureTokenSource& source = std::get<AzureTokenSource>(*config.auth);
    core::Result<std::string> token = co_await source->get_token();
    if (!token) co_return std::unexpected(std::move(token.error()));
    headers.insert_or_assign("Authorization", "Bearer " + *token);
  }
  // Runs after authentication, so a configured header spelled exactly "api-key" or "Authorization"
  // replaces the value set above.
  for (const auto& [name, value] : config.headers)
    headers.insert_or_assign(name, value);
  headers = adapter::merge_headers(std::move(headers), call_headers);
  // Added last so that neither configured nor call headers can replace the entry under this exact
  // name.
  add_user_agent_header(headers, kAzureProviderId);
  co_return headers;
}

core::Task<core::Result<adapter::ProviderRequest>> AzureChatProtocol::endpoint(
    const core::CallOptions& options, const adapter::BuiltRequest& built, bool) const {
  core::Result<core::HeaderMap> headers = co_await build_azure_headers(*this, options.headers);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  core::Result<std::string> url = build_azure_chat_url(*this);
  if (!url) co_return std::unexpected(std::move(url.error()));
  adapter::ProviderRequest request;
  request.url = std::move(*url);
  request.headers = adapter::json_header_list(std::move(*headers));
  // The built request is const and stays with the caller, so its body is copied, unlike the URL
  // and headers, which are moved.
  request.body = http::JsonBody{built.body};
  request.retry = adapter::call_retry_settings(config_.retry_settings, options);
  co_return request;
}

core::Result<adapter::BuiltRequest> AzureChatProtocol::build(const core::CallOptions& options,
                                                             bool stream) const {
  return build_in(provider(), kAzureProfile, std::nullopt, options, stream);
}

// Describes the model without its credentials: the key's source is recorded, the key or token is
// not.
core::ProviderRecord AzureChatProtocol::provider_record() const {
  core::ProviderRecord record;
  record.provider = std::string(kAzureProviderId);
  record.model_id = std::string(model_id());
  // Holds just an explicitly configured URL; when the host comes from the resource name this is
  // empty and the name appears in the options below.
  record.base_url = config_.base_url;
  record.api_key_source = core::key_source_or_explicit(config_.api_key_source);
  json::Object options;
  // An absent name is written as null, so the member is present in every record.
  options.push_back("resource_name",
                    config_.resource_name ? json::Value(*config_.resource_name) : json::Value());
  options.push_back("api_version", config_.api_version);
  options.push_back("use_deployment_based_urls", config_.use_deployment_based_urls);
  record.provider_options = json::Value(std::move(options));
  return record;
}

}  // namespace qelvo::providers::azure
