/*
 * Declares an embedding model that holds nothing but its settings: embed reads the model id, base
 * URL and key from them on each call. The factory builds the settings from a configuration and a
 * model id and hands the model out behind the general embedding interface.
 */
#pragma once

// The Cohere embedding model: float embeddings from the v2 "/embed" endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/cohere/config.hpp"

namespace qelvo::providers::cohere {

class CohereEmbeddingModel final : public core::EmbeddingModelApi {
 public:
  explicit CohereEmbeddingModel(core::SettingsModel settings) : settings_(std::move(settings)) {}

  std::string_view provider() const noexcept override;
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  // A caller with more texts has to split them: 200 texts need 3 calls, of 96, 96 and 8.
  std::optional<std::uint32_t> max_embeddings_per_call() const noexcept override { return 96; }
  // embed is const and writes no member, so calls share only settings that do not change.
  bool supports_parallel_calls() const noexcept override { return true; }
  core::Task<core::Result<core::EmbeddingResult>> embed(
      const core::EmbeddingCallOptions& options) const override;

 private:
  core::SettingsModel settings_;
};

[[nodiscard]] core::EmbeddingModel new_cohere_embedding_model(const CohereConfig& config,
                                                              std::string model_id);

}  // namespace qelvo::providers::cohere
