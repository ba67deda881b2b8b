#pragma once

// The Gemini API language model: generateContent and streamGenerateContent with an API key.

#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google {

class GoogleGenerativeAiModel final : public core::LanguageModelApi {
 public:
  explicit GoogleGenerativeAiModel(GoogleGenerativeAiModelRecord record)
      : record_(std::move(record)) {}

  std::string_view provider() const noexcept override { return kGoogleProviderId; }
  std::string_view model_id() const noexcept override { return record_.model_id; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override { return google_provider_record(record_); }

 private:
  GoogleGenerativeAiModelRecord record_;
};

// A model with its own copy of the settings; the model id is only judged by the service.
[[nodiscard]] core::LanguageModel create_google_model(const core::GoogleConfig& config,
                                                      std::string model_id);

}  // namespace qelvo::providers::google
