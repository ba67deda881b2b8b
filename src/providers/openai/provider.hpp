#pragma once

// The provider object behind a provider handle: it hands out chat models for any model id and
// lists the endpoint's models. OpenAIProvider serves every OpenAI-compatible endpoint.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/wire.hpp"

namespace qelvo::providers::openai {

class ProviderApi {
 public:
  virtual ~ProviderApi() = default;
  virtual std::string_view provider() const noexcept = 0;
  virtual core::Result<core::LanguageModel> language_model(std::string_view model_id) const = 0;
  // The returned task owns what it needs: it may outlive the provider.
  virtual core::Task<core::Result<std::vector<ModelEntry>>> list_models() const = 0;
};

using Provider = std::shared_ptr<const ProviderApi>;

class OpenAIProvider final : public ProviderApi {
 public:
  explicit OpenAIProvider(OpenAIConfig config) : config_(std::move(config)) {}

  // Always "openai", whatever the configuration's name: the models report that name instead.
  std::string_view provider() const noexcept override { return kOpenAIProviderName; }
  // A chat model with its own copy of the configuration; the id is never checked here (only the
  // endpoint judges it), so this never fails.
  core::Result<core::LanguageModel> language_model(std::string_view model_id) const override;
  // GET "<base URL>/models" with a copy of the configuration.
  core::Task<core::Result<std::vector<ModelEntry>>> list_models() const override;

  const OpenAIConfig& config() const noexcept { return config_; }

 private:
  OpenAIConfig config_;
};

}  // namespace qelvo::providers::openai
