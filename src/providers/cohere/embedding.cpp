#include "providers/cohere/embedding.hpp"

#include <memory>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/embed_request.hpp"

namespace qelvo::providers::cohere {

std::string_view CohereEmbeddingModel::provider() const noexcept {
  return kCohereProviderId;
}

core::Task<core::Result<core::EmbeddingResult>> CohereEmbeddingModel::embed(
    const core::EmbeddingCallOptions& options) const {
  adapter::ProviderRequest request{
      settings_.base_url + "/embed",
      adapter::json_header_list(build_cohere_headers(settings_.api_key, options.headers)),
      http::JsonBody{detail::embed_body(settings_.model_id, options)},
      core::default_retry_settings(), &http::kErrorMessageTypePaths};
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));

  json::Expected<json::Value> reply = json::parse(response->body);
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));
  detail::EmbedReply read = detail::read_embed_reply(*reply);

  core::EmbeddingResult result;
  result.embeddings = std::move(read.embeddings);
  result.usage = core::EmbeddingUsage{read.tokens};
  result.response =
      core::HttpResponseMetadata{adapter::to_header_map(response->headers), std::move(*reply)};
  co_return result;
}

core::EmbeddingModel new_cohere_embedding_model(const core::CohereConfig& config,
                                                std::string model_id) {
  return std::make_shared<const CohereEmbeddingModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::cohere
