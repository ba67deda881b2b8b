#pragma once

// The Cohere v2 chat language model: generate and stream calls against "<base>/chat".

#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_settings.hpp"

namespace qelvo::providers::cohere {

class CohereChatModel final : public core::LanguageModelApi {
 public:
  explicit CohereChatModel(core::SettingsModel settings) : settings_(std::move(settings)) {}

  std::string_view provider() const noexcept override;
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  // Provider "cohere", the base URL, the key source ("explicit" when the settings name none).
  core::ProviderRecord provider_record() const override;

  const core::SettingsModel& settings() const noexcept { return settings_; }

 private:
  core::SettingsModel settings_;
};

// A chat model with its own copy of the settings. The model id is not checked; only the endpoint
// judges it.
[[nodiscard]] core::LanguageModel create_cohere_model(const core::ProviderSettings& settings,
                                                      std::string model_id);

// The result of a generate reply body, without sending anything: the reading and mapping steps.
// Text that is not JSON fails with json_parse, JSON of the wrong shape with invalid_response_data.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_cohere_chat_body(
    std::string_view body);

}  // namespace qelvo::providers::cohere
