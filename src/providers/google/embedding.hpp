/*
 * An embedding model that holds nothing but its settings. The accessors answer from these or from
 * constants, and embed, being const, keeps the state of a call in its own coroutine, so calls that
 * overlap share only the settings.
 */
#pragma once

// The Google embedding model: Gemini API embeddings, one text through ":embedContent", any other
// count through ":batchEmbedContents".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google {

class GoogleEmbeddingModel final : public core::EmbeddingModelApi {
 public:
  explicit GoogleEmbeddingModel(core::SettingsModel settings) : settings_(std::move(settings)) {}

  std::string_view provider() const noexcept override;
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  // Only reported here: embed puts however many values it is given into one request, so splitting
  // a longer list is up to the caller.
  std::optional<std::uint32_t> max_embeddings_per_call() const noexcept override { return 100; }
  bool supports_parallel_calls() const noexcept override { return true; }
  core::Task<core::Result<core::EmbeddingResult>> embed(
      const core::EmbeddingCallOptions& options) const override;

 private:
  core::SettingsModel settings_;
};

[[nodiscard]] core::EmbeddingModel new_google_embedding_model(const GoogleConfig& config,
                                                              std::string model_id);

}  // namespace qelvo::providers::google
