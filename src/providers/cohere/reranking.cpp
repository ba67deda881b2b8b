/*
 * Runs one reranking call from options to result: build the body, post it to "/rerank", read the
 * scored entries, copy them into the ranking. Each failing step ends the call with its own error,
 * and the warnings collected while building are returned only with a successful result.
 */
#include "providers/cohere/reranking.hpp"

#include <memory>
#include <utility>

#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/embed_request.hpp"
#include "providers/cohere/detail/json_call.hpp"

namespace qelvo::providers::cohere {

std::string_view CohereRerankingModel::provider() const noexcept {
  return kCohereProviderId;
}

core::Task<core::Result<core::RerankingResult>> CohereRerankingModel::rerank(
    const core::RerankingCallOptions& options) const {
  // options is held by reference across the await, so it must outlive the task.
  core::Result<detail::RerankBody> built = detail::rerank_body(settings_.model_id, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  core::Result<detail::JsonReply> reply = co_await detail::post_json_endpoint(
      settings_, "/rerank", std::move(built->body), options.headers, options.abort_signal);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  core::Result<detail::RerankReply> read = detail::read_rerank_reply(reply->body);
  if (!read) co_return std::unexpected(std::move(read.error()));

  core::RerankingResult result;
  result.ranking.reserve(read->results.size());
  // Entries keep the reply's order and are not sorted here: indexes 2 and 0 scored 0.9 and 0.4
  // stay in that order. No results give an empty ranking.
  for (const detail::RerankResult& entry : read->results)
    result.ranking.push_back(core::RankingEntry{entry.index, entry.relevance_score});
  result.warnings = std::move(built->warnings);
  core::RerankingResponseMetadata metadata;
  metadata.id = std::move(read->id);
  metadata.headers = std::move(reply->headers);
  // Moved only after read_rerank_reply has read the body.
  metadata.body = std::move(reply->body);
  result.response = std::move(metadata);
  co_return result;
}

core::RerankingModel new_cohere_reranking_model(const CohereConfig& config, std::string model_id) {
  return std::make_shared<const CohereRerankingModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::cohere
