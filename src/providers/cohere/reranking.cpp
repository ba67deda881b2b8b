#include "providers/cohere/reranking.hpp"

#include <memory>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/embed_request.hpp"

namespace qelvo::providers::cohere {

std::string_view CohereRerankingModel::provider() const noexcept {
  return kCohereProviderId;
}

core::Task<core::Result<core::RerankingResult>> CohereRerankingModel::rerank(
    const core::RerankingCallOptions& options) const {
  detail::RerankBody built = detail::rerank_body(settings_.model_id, options);
  adapter::ProviderRequest request{
      settings_.base_url + "/rerank",
      adapter::json_header_list(build_cohere_headers(settings_.api_key, options.headers)),
      http::JsonBody{std::move(built.body)}, core::default_retry_settings(),
      &http::kErrorMessageTypePaths};
  core::Result<http::HttpResponse> response =
      co_await adapter::post_media(std::move(request), options.abort_signal);
  if (!response) co_return std::unexpected(std::move(response.error()));

  json::Expected<json::Value> reply = json::parse(response->body);
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));
  core::Result<detail::RerankReply> read = detail::read_rerank_reply(*reply);
  if (!read) co_return std::unexpected(std::move(read.error()));

  core::RerankingResult result;
  result.ranking.reserve(read->results.size());
  for (const detail::RerankResult& entry : read->results)
    result.ranking.push_back(core::RankingEntry{entry.index, entry.relevance_score});
  result.warnings = std::move(built.warnings);
  core::RerankingResponseMetadata metadata;
  metadata.id = std::move(read->id);
  metadata.headers = adapter::to_header_map(response->headers);
  metadata.body = std::move(*reply);
  result.response = std::move(metadata);
  co_return result;
}

core::RerankingModel new_cohere_reranking_model(const core::CohereConfig& config,
                                                std::string model_id) {
  return std::make_shared<const CohereRerankingModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::cohere
