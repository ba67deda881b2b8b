#pragma once
// The OpenAI embedding model: POST {base_url}/embeddings with every value of the call in one
// request, float vectors back (as JSON numbers or as base64 of little-endian floats).

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/multimodal/interfaces.hpp"
#include "provider_utils/adapter/embedding_row.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/detail/media.hpp"

namespace qelvo::providers::openai {

class OpenAIEmbeddingModel final : public core::EmbeddingModelApi {
 public:
  explicit OpenAIEmbeddingModel(OpenAIModelRecord record) : record_(std::move(record)) {}

  std::string_view provider() const noexcept override { return record_.config.name; }
  std::string_view model_id() const noexcept override { return record_.model_id; }
  std::optional<std::uint32_t> max_embeddings_per_call() const noexcept override { return 2048; }
  bool supports_parallel_calls() const noexcept override { return true; }
  core::Task<core::Result<core::EmbeddingResult>> embed(
      const core::EmbeddingCallOptions& options) const override;

 private:
  OpenAIModelRecord record_;
};

[[nodiscard]] core::EmbeddingModel create_openai_embedding_model(OpenAIConfig config,
                                                                 std::string model_id);

// {"model", "input", "encoding_format": "float", then "dimensions" and "user" when the "openai"
// options give them}, with a warning for each other key of that member. A value of the wrong
// type is refused (InvalidArgument naming its path) before anything is sent.
[[nodiscard]] core::Result<MediaBody> openai_embedding_body(
    std::string_view model_id, const core::EmbeddingCallOptions& options);

// The result of a 2xx reply body for `inputs`: the vectors in the order of their elements'
// "index" (an element without an embedding is no vector). Not JSON: json_parse. An embedding given
// as base64 that does not decode to whole floats, vectors that are not one per input, or a vector
// that is not a list of numbers: invalid_response_data (never a silently missing, misplaced or
// shortened vector).
[[nodiscard]] core::Result<core::EmbeddingResult> map_openai_embedding_reply(
    std::string_view body, core::HeaderMap headers, const adapter::EmbeddingInputs& inputs);

}  // namespace qelvo::providers::openai
