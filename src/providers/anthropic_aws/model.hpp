#pragma once

// The Anthropic Messages model hosted on AWS: the direct model's request and reply formats with
// its own URL path, header list and authentication (API key or SigV4), and no beta header.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "provider_utils/http/request.hpp"
#include "providers/anthropic_aws/config.hpp"

namespace qelvo::providers::anthropic_aws {

class AnthropicAwsModel final : public core::LanguageModelApi {
 public:
  AnthropicAwsModel(std::string model_id, AnthropicAwsConfig config)
      : model_id_(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept override { return kProviderName; }
  std::string_view model_id() const noexcept override { return model_id_; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

  const AnthropicAwsConfig& config() const noexcept { return config_; }

 private:
  std::string model_id_;
  AnthropicAwsConfig config_;
};

[[nodiscard]] core::LanguageModel create_anthropic_aws_model(AnthropicAwsConfig config,
                                                             std::string model_id);

// The headers and body bytes of one request. API key: "Content-Type", "anthropic-version", the
// workspace id, the call's headers, then "x-api-key". SigV4: "Content-Type" followed by what the
// signer returns for the rest (signed over exactly the body bytes that are sent).
struct AwsWireRequest {
  http::HeaderList headers;
  std::string body;
};
[[nodiscard]] AwsWireRequest build_anthropic_aws_http_request(
    std::string_view url, const json::Value& body, const AnthropicAwsRequestContext& context);

}  // namespace qelvo::providers::anthropic_aws
