#pragma once
// The Amazon Bedrock language model: Converse for generate, ConverseStream for stream, every
// request signed with AWS Signature Version 4.

#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "providers/bedrock/config.hpp"
#include "providers/bedrock/detail/unicode.hpp"

namespace qelvo::providers::bedrock {

inline constexpr std::string_view kBedrockProviderId = "amazon-bedrock";

class BedrockModel final : public core::LanguageModelApi {
 public:
  BedrockModel(std::string model_id, BedrockConfig config)
      : model_id_(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept override { return kBedrockProviderId; }
  std::string_view model_id() const noexcept override { return model_id_; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  // Never carries a credential.
  core::ProviderRecord provider_record() const override;

  const BedrockConfig& config() const noexcept { return config_; }

 private:
  std::string model_id_;
  BedrockConfig config_;
};

// The model id and the credentials are not checked here: the first call judges them.
[[nodiscard]] core::LanguageModel create_bedrock_model(BedrockConfig config, std::string model_id);

// The result of a Converse reply body, without sending anything.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_converse_body(
    std::string_view body, std::string_view model_id,
    const detail::DeclaredToolNames& tool_names = {});

}  // namespace qelvo::providers::bedrock
