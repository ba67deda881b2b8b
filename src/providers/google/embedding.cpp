/*
 * Turns one embedding call into one HTTP exchange: the options become a request, the request is
 * posted, and the parsed reply becomes vectors. Each step runs only if the one before it
 * succeeded, and the first error is returned as the call's own. Whether the request was for a
 * single text is remembered past the POST, since the reply's shape depends on it.
 */
#include "providers/google/embedding.hpp"

#include <memory>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/google/config.hpp"
#include "providers/google/detail/embedding_request.hpp"
#include "providers/google/detail/media_post.hpp"

namespace qelvo::providers::google {

std::string_view GoogleEmbeddingModel::provider() const noexcept {
  return kGoogleProviderId;
}

// `options` is a reference that the coroutine reads again after the POST (the number of values),
// so it must outlive the task.
core::Task<core::Result<core::EmbeddingResult>> GoogleEmbeddingModel::embed(
    const core::EmbeddingCallOptions& options) const {
  core::Result<detail::EmbeddingRequest> request =
      detail::build_embedding_request(settings_, options);
  if (!request) co_return std::unexpected(std::move(request.error()));
  detail::EmbeddingRequest& built = *request;
  core::Result<http::HttpResponse> response = co_await detail::post_media_request(
      settings_.api_key, std::move(built.url), std::move(built.body), options.headers,
      options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));

  json::Expected<json::Value> reply = json::parse(response->body);
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));

  core::Result<std::vector<std::vector<float>>> vectors =
      detail::read_embeddings(*reply, built.single, {provider(), options.values.size()});
  if (!vectors) co_return std::unexpected(std::move(vectors.error()));

  core::EmbeddingResult result;
  result.embeddings = std::move(*vectors);
  result.warnings = std::move(built.warnings);
  // The reply is moved out last, once the vectors have been read from it.
  result.response =
      core::HttpResponseMetadata{adapter::to_header_map(response->headers), std::move(*reply)};
  co_return result;
}

core::EmbeddingModel new_google_embedding_model(const GoogleConfig& config, std::string model_id) {
  return std::make_shared<const GoogleEmbeddingModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::google
