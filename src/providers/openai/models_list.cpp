/*
 * Fetches an endpoint's model list: it builds the URL and headers, awaits one GET, and parses the
 * body into entries. A transport or parse error is returned in place of the list.
 */
#include "providers/openai/models_list.hpp"

#include <utility>

#include "provider_utils/adapter/call.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/openai/model.hpp"

namespace qelvo::providers::openai {

std::string models_list_url(std::string_view base_url) {
  // Shortens the local view, not the caller's string. "host/v1//" becomes "host/v1/models", and an
  // empty base gives "/models".
  while (!base_url.empty() && base_url.back() == '/')
    base_url.remove_suffix(1);
  return std::string(base_url) + "/models";
}

// Taking the configuration by value puts it in the coroutine frame, so it outlives the suspension
// below.
core::Task<core::Result<std::vector<ModelEntry>>> openai_list_models(OpenAIConfig config) {
  http::HttpRequest request;
  request.method = http::HttpMethod::Get;
  request.url = models_list_url(config.base_url);
  request.headers = adapter::json_header_list(build_openai_headers(config));
  core::Result<http::HttpResponse> response = co_await http::send_request(
      std::move(request), config.retry_settings, http::kErrorMessageTypePaths);
  if (!response) co_return std::unexpected(std::move(response.error()));
  json::Expected<ModelsListResponse> list = read_models_list(response->body);
  if (!list) co_return std::unexpected(core::core_error_from_json_error(list.error()));
  co_return std::move(list->data);
}

}  // namespace qelvo::providers::openai
