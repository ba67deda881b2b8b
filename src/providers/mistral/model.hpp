#pragma once

// The Mistral chat model: one POST to "<base>/chat/completions" with a bearer token, the reply
// read straight from the body text, the stream through the Mistral stream handler.

#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/mistral/config.hpp"

namespace qelvo::providers::mistral {

class MistralChatModel final : public core::LanguageModelApi {
 public:
  explicit MistralChatModel(core::SettingsModel settings) : settings_(std::move(settings)) {}

  std::string_view provider() const noexcept override { return kMistralProviderId; }
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

 private:
  core::SettingsModel settings_;
};

[[nodiscard]] core::LanguageModel create_mistral_model(const MistralConfig& config,
                                                       std::string model_id);

}  // namespace qelvo::providers::mistral
