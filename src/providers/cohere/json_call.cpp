/*
 * Sends one JSON POST and parses the whole reply, for callers that need no streaming. Transport
 * and status errors come back before any parsing, so only a successful response reaches the JSON
 * reader.
 */
#include "providers/cohere/detail/json_call.hpp"

#include <string>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/cohere/detail/chat_config.hpp"

namespace qelvo::providers::cohere::detail {

core::Task<core::Result<JsonReply>> post_json_endpoint(
    const core::SettingsModel& settings, std::string_view path, json::Value body,
    const std::optional<core::HeaderMap>& headers,
    const std::optional<core::AbortSignal>& abort_signal) {
  // The path is appended as it stands, so it must bring its own leading slash, as "/embed" does.
  // settings.retry is not read here, so a configured retry setting has no effect on these calls.
  adapter::ProviderRequest request{
      settings.base_url + std::string(path),
      adapter::json_header_list(build_cohere_headers(settings.api_key, headers)),
      http::JsonBody{std::move(body)}, core::default_retry_settings(),
      &http::kErrorMessageTypePaths};
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));

  json::Expected<json::Value> reply = json::parse(response->body);
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));
  co_return JsonReply{adapter::to_header_map(response->headers), std::move(*reply)};
}

}  // namespace qelvo::providers::cohere::detail
