/*
 * Runs one embedding call from options to result: build the body, post it to "/embed", check the
 * rows against the number of texts, assemble the result. The first step that fails ends the call
 * with its own error, and nothing is sent if the body cannot be built.
 */
#include "providers/cohere/embedding.hpp"

#include <memory>
#include <utility>

#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/embed_request.hpp"
#include "providers/cohere/detail/json_call.hpp"

namespace qelvo::providers::cohere {

std::string_view CohereEmbeddingModel::provider() const noexcept {
  return kCohereProviderId;
}

core::Task<core::Result<core::EmbeddingResult>> CohereEmbeddingModel::embed(
    const core::EmbeddingCallOptions& options) const {
  // The coroutine holds options by reference and reads it again after the await, so the caller
  // must keep it alive until the task finishes.
  core::Result<detail::EmbedBody> built = detail::embed_body(settings_.model_id, options);
  if (!built) co_return std::unexpected(std::move(built.error()));
  core::Result<detail::JsonReply> reply = co_await detail::post_json_endpoint(
      settings_, "/embed", std::move(built->body), options.headers, options.abort_signal);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  core::Result<detail::EmbedReply> read =
      detail::read_embed_reply(reply->body, options.values.size());
  if (!read) co_return std::unexpected(std::move(read.error()));

  core::EmbeddingResult result;
  result.embeddings = std::move(read->embeddings);
  result.usage = core::EmbeddingUsage{read->tokens};
  result.warnings = std::move(built->warnings);
  // The body is moved out last, once read_embed_reply has taken the rows and tokens from it.
  result.response = core::HttpResponseMetadata{std::move(reply->headers), std::move(reply->body)};
  co_return result;
}

core::EmbeddingModel new_cohere_embedding_model(const CohereConfig& config, std::string model_id) {
  return std::make_shared<const CohereEmbeddingModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::cohere
