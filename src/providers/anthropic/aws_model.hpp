#pragma once

// The Anthropic Messages model hosted on AWS: the direct model's request and reply formats with
// its own URL path, header list and authentication (API key or SigV4), and no beta header.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "provider_utils/http/request.hpp"
#include "providers/anthropic/aws_config.hpp"
#include "providers/anthropic/protocol.hpp"

namespace qelvo::providers::anthropic_aws {

// The Messages protocol with the AWS endpoint's URL path, headers and authentication. The beta
// names are not sent: the AWS endpoint takes no "anthropic-beta" from this model.
class AnthropicAwsProtocol : public anthropic::MessagesProtocol {
 public:
  AnthropicAwsProtocol(std::string model_id, AnthropicAwsConfig config)
      : MessagesProtocol(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept { return kProviderName; }
  core::ProviderRecord provider_record() const;
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  const AnthropicAwsConfig& config() const noexcept { return config_; }

 private:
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
