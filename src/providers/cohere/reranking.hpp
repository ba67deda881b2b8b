/*
 * Declares a reranking model that keeps its own settings and answers calls through const methods,
 * so a call leaves those settings unchanged. A free function builds the core::RerankingModel from
 * a config and a model id.
 */
#pragma once

// The Cohere reranking model: documents ordered by relevance through the v2 "/rerank" endpoint.

#include <string>
#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/cohere/config.hpp"

namespace qelvo::providers::cohere {

class CohereRerankingModel final : public core::RerankingModelApi {
 public:
  explicit CohereRerankingModel(core::SettingsModel settings) : settings_(std::move(settings)) {}

  std::string_view provider() const noexcept override;
  // The view points into settings_, so it must not outlive the model.
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  core::Task<core::Result<core::RerankingResult>> rerank(
      const core::RerankingCallOptions& options) const override;

 private:
  core::SettingsModel settings_;
};

[[nodiscard]] core::RerankingModel new_cohere_reranking_model(const CohereConfig& config,
                                                              std::string model_id);

}  // namespace qelvo::providers::cohere
