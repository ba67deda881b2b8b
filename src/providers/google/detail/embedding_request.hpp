#pragma once

// The Gemini embedding requests: ":embedContent" for exactly one text, ":batchEmbedContents" with
// one sub-request per text otherwise; and the vectors of their replies.

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/multimodal/embedding_options.hpp"
#include "core/types/output.hpp"
#include "core/types/provider_settings.hpp"
#include "provider_utils/adapter/embedding_row.hpp"

namespace qelvo::providers::google::detail {

struct EmbeddingRequest {
  std::string url;
  json::Value body;
  bool single = false;
  std::vector<core::Warning> warnings;  // a key under "google" that is not read
};

// Reads "outputDimensionality", "taskType" and "title" under "google" (sent in every
// sub-request); a value of the wrong type fails before anything is sent, any other key is warned
// about.
[[nodiscard]] core::Result<EmbeddingRequest> build_embedding_request(
    const core::SettingsModel& model, const core::EmbeddingCallOptions& options);

// The vectors of the reply to the request for `inputs`: "embedding"."values" of a single reply,
// each "values" of a batch reply's "embeddings". They must be one per input (an element without
// an array of values is none), each a list of numbers: otherwise invalid_response_data naming the
// counts, or the input whose vector holds something else.
[[nodiscard]] core::Result<std::vector<std::vector<float>>> read_embeddings(
    const json::Value& reply, bool single, const adapter::EmbeddingInputs& inputs);

}  // namespace qelvo::providers::google::detail
