#pragma once

// The Azure OpenAI chat model: the OpenAI chat model's request body, reply mapping and stream
// decoder, with Azure's URLs, authentication and a fixed User-Agent.

#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "providers/azure/config.hpp"

namespace qelvo::providers::azure {

inline constexpr std::string_view kAzureProviderName = "azure";

class AzureChatModel final : public core::LanguageModelApi {
 public:
  AzureChatModel(std::string deployment, AzureConfig config)
      : deployment_(std::move(deployment)), config_(std::move(config)) {}

  std::string_view provider() const noexcept override { return kAzureProviderName; }
  // The deployment name.
  std::string_view model_id() const noexcept override { return deployment_; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

  const AzureConfig& config() const noexcept { return config_; }

 private:
  std::string deployment_;
  AzureConfig config_;
};

// A model for the deployment with its own copy of the configuration; checks nothing.
[[nodiscard]] core::LanguageModel create_azure_model(AzureConfig config, std::string deployment);

// The configuration of the binding's constructor: api-key authentication, the base URL (less one
// trailing "/") when given, the API version and the resource name each only when not empty; then
// validation.
[[nodiscard]] core::Result<AzureConfig> azure_config_from_arguments(
    std::string api_key, std::optional<std::string> resource_name,
    std::optional<std::string> api_version, std::optional<std::string> base_url);

// The chat URL. The deployment name and the API version are percent-encoded, so neither can
// change the path or the query; a resource name that is no host label is refused
// (invalid_argument), as it would change the host.
[[nodiscard]] core::Result<std::string> build_azure_chat_url(const AzureChatModel& model);

// Authentication ("api-key", or "Authorization: Bearer" with a token of the token provider),
// then the configured headers, then the call's, then the User-Agent.
core::Task<core::Result<core::HeaderMap>> build_azure_headers(
    const AzureChatModel& model, const std::optional<core::HeaderMap>& call_headers);

}  // namespace qelvo::providers::azure
