#pragma once

// The language model of the direct Anthropic Messages API.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "providers/anthropic/config.hpp"
#include "providers/anthropic/detail/betas.hpp"

namespace qelvo::providers::anthropic {

class AnthropicMessagesModel final : public core::LanguageModelApi {
 public:
  AnthropicMessagesModel(std::string model_id, AnthropicConfig config)
      : model_id_(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept override { return config_.provider; }
  std::string_view model_id() const noexcept override { return model_id_; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

  const AnthropicConfig& config() const noexcept { return config_; }

 private:
  std::string model_id_;
  AnthropicConfig config_;
};

[[nodiscard]] core::LanguageModel create_anthropic_model(AnthropicConfig config,
                                                         std::string model_id);

// "anthropic-version", the key ("x-api-key") or the bearer token ("authorization"), the
// configured headers, the call's, then "anthropic-beta" with the beta names joined by ",". A later
// header replaces one of exactly the same name (the transport sends one line per name whatever
// the letter case, so a request never carries two authorization headers).
[[nodiscard]] core::HeaderMap build_anthropic_headers(
    const AnthropicConfig& config, const std::optional<core::HeaderMap>& call_headers,
    const BetaSet& betas);

}  // namespace qelvo::providers::anthropic
