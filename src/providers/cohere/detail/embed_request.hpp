#pragma once

// The Cohere v2 embed and rerank requests and the reading of their replies.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/multimodal/embedding_options.hpp"
#include "core/types/multimodal/reranking_options.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::cohere::detail {

// The embedding types a request asks for, in its "embedding_types"; the result's vectors are the
// "float" ones.
inline constexpr std::array<std::string_view, 1> kEmbeddingTypes = {"float"};

// {"model", "embedding_types": kEmbeddingTypes, "texts", "input_type", "truncate"?,
// "output_dimension"?}; the input type is "search_query" unless the options name one. The
// "cohere" keys are read by type (a value of the wrong type: InvalidArgument naming its path) and
// each other key of that member is warned.
struct EmbedBody {
  json::Value body;
  std::vector<core::Warning> warnings;
};
[[nodiscard]] core::Result<EmbedBody> embed_body(std::string_view model_id,
                                                 const core::EmbeddingCallOptions& options);

// The float rows of "embeddings"."float" and the billed input tokens (0 when not reported). Each
// requested type must hold one row per text (a row that is no array is none), each a list of
// numbers: otherwise invalid_response_data naming the type and the counts, or the input whose row
// holds something else.
struct EmbedReply {
  std::vector<std::vector<float>> embeddings;
  std::uint32_t tokens = 0;
};
[[nodiscard]] core::Result<EmbedReply> read_embed_reply(const json::Value& reply,
                                                        std::size_t texts);

// {"model", "query", "documents", "top_n" (null when unset), "max_tokens_per_doc"?,
// "priority"?}; object documents are sent as their compact JSON text, with the one warning that
// says so. The "cohere" keys are read as for an embedding.
struct RerankBody {
  json::Value body;
  std::vector<core::Warning> warnings;
};
[[nodiscard]] core::Result<RerankBody> rerank_body(std::string_view model_id,
                                                   const core::RerankingCallOptions& options);

struct RerankResult {
  std::uint32_t index = 0;
  double relevance_score = 0.0;
};
struct RerankReply {
  std::optional<std::string> id;
  std::vector<RerankResult> results;
};

// A reply that is not a RerankReply fails with invalid_response_data and the reader's text.
[[nodiscard]] core::Result<RerankReply> read_rerank_reply(const json::Value& reply);

}  // namespace qelvo::providers::cohere::detail

namespace qelvo::json {

template <>
struct Record<providers::cohere::detail::RerankResult> {
  using R = providers::cohere::detail::RerankResult;
  static constexpr std::string_view name = "CohereRerankingResult";
  static constexpr auto fields = std::tuple{
      field("index", &R::index),
      field("relevance_score", &R::relevance_score),
  };
};

template <>
struct Record<providers::cohere::detail::RerankReply> {
  using R = providers::cohere::detail::RerankReply;
  static constexpr std::string_view name = "CohereRerankingResponse";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("results", &R::results),
  };
};

}  // namespace qelvo::json
