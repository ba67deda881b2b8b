#pragma once

// The xAI chat model: an OpenAI-compatible configuration, but its own request body, reply
// records and stream. It sends no organization, project or configured extra headers and never
// applies body overrides.

#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "providers/openai/config.hpp"
#include "providers/xai/config.hpp"

namespace qelvo::providers::xai {

class XaiChatModel final : public core::LanguageModelApi {
 public:
  XaiChatModel(std::string model_id, openai::OpenAIConfig config)
      : model_id_(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept override { return kXaiProviderId; }
  std::string_view model_id() const noexcept override { return model_id_; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

 private:
  std::string model_id_;
  openai::OpenAIConfig config_;
};

// A model with its own copy of the configuration; the model id is not checked.
[[nodiscard]] core::LanguageModel create_xai_model(openai::OpenAIConfig config,
                                                   std::string model_id);

}  // namespace qelvo::providers::xai
