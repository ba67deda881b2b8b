/*
 * Posts a search to the service and maps the reply to the common result type. The search method
 * builds the request, sends it and passes the reply body to map_tavily_reply, then adds what that
 * function can't know: the reply headers and the warnings from building the request. A step that
 * fails ends the call with its own error.
 */
#include "providers/tavily/model.hpp"

#include <memory>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/tavily/convert.hpp"
#include "providers/tavily/wire.hpp"

namespace qelvo::providers::tavily {

core::Result<core::SearchResult> map_tavily_reply(std::string_view body) {
  json::Expected<TavilyResponse> reply = json::from_text<TavilyResponse>(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  // Parsed a second time as a plain value, because the typed record skips unknown members while
  // the response metadata keeps the whole body. Moving strings out of the hits below leaves this
  // value untouched.
  json::Expected<json::Value> value = json::parse(body);
  if (!value) return std::unexpected(core::core_error_from_json_error(value.error()));

  core::SearchResult result;
  result.results.reserve(reply->results.size());
  for (TavilyResult& hit : reply->results) {
    core::SearchResultItem item;
    item.title = std::move(hit.title);
    item.url = std::move(hit.url);
    item.content = std::move(hit.content);
    item.raw_content = std::move(hit.raw_content);
    item.score = hit.score;
    result.results.push_back(std::move(item));
  }
  result.answer = std::move(reply->answer);
  // Sets response on every successful return; search relies on that when it writes the headers
  // through it unchecked.
  result.response = core::HttpResponseMetadata{std::nullopt, std::move(*value)};
  return result;
}

core::Task<core::Result<core::SearchResult>> TavilySearchModel::search(
    const core::SearchCallOptions& options) const {
  core::Result<TavilySearchBody> built = tavily_search_body(options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // Only the body is moved out of built, whose warnings are still needed after the reply arrives.
  adapter::ProviderRequest request{
      config_.base_url + "/search", tavily_headers(config_.api_key, options),
      http::JsonBody{std::move(built->body)}, core::default_retry_settings(), &kTavilyErrorPaths};
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::Result<core::SearchResult> result = map_tavily_reply(response->body);
  if (!result) co_return std::unexpected(std::move(result.error()));
  result->response->headers = adapter::to_header_map(response->headers);
  result->warnings = std::move(built->warnings);
  co_return std::move(*result);
}

core::SearchModel new_tavily_search_model(TavilyConfig config) {
  return std::make_shared<const TavilySearchModel>(std::move(config));
}

}  // namespace qelvo::providers::tavily
