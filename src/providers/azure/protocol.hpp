#pragma once

// The Azure OpenAI chat protocol as the kit's runner speaks it: the chat-completions protocol's
// request body, reply mapping and stream handler, with Azure's URLs, authentication and a fixed
// User-Agent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "providers/azure/config.hpp"
#include "providers/chat_completions/protocol.hpp"

namespace qelvo::providers::azure {

// The chat-completions protocol in its plain dialect, with Azure's URLs, authentication and a
// fixed User-Agent.
class AzureChatProtocol : public chat_completions::ChatCompletionsProtocol {
 public:
  // The deployment name is the model id.
  AzureChatProtocol(std::string deployment, AzureConfig config)
      : ChatCompletionsProtocol(std::move(deployment)), config_(std::move(config)) {}

  std::string_view provider() const noexcept { return kAzureProviderId; }
  core::ProviderRecord provider_record() const;
  // The plain dialect without top-k, which Azure OpenAI's chat completions do not take; its
  // errors name Azure.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  // Authentication comes first, so a missing key or a failing token provider ends the call
  // before the URL is made.
  core::Task<core::Result<adapter::ProviderRequest>> endpoint(const core::CallOptions& options,
                                                              const adapter::BuiltRequest& built,
                                                              bool stream) const;

  const AzureConfig& config() const noexcept { return config_; }

 private:
  AzureConfig config_;
};

// The chat URL. The deployment name and the API version are percent-encoded, so neither can
// change the path or the query; a resource name that is no host label is refused
// (invalid_argument), as it would change the host.
[[nodiscard]] core::Result<std::string> build_azure_chat_url(const AzureChatProtocol& protocol);

// Authentication ("api-key", or "Authorization: Bearer" with a token of the token provider),
// then the configured headers, then the call's, then the User-Agent.
core::Task<core::Result<core::HeaderMap>> build_azure_headers(
    const AzureChatProtocol& protocol, const std::optional<core::HeaderMap>& call_headers);

}  // namespace qelvo::providers::azure
