#pragma once

// The configuration of Azure OpenAI chat models: where the deployment lives, which API version
// it speaks and how requests authenticate. A plain value; a token provider is shared by copies.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"

namespace qelvo::providers::azure {

inline constexpr std::string_view kAzureProviderId = "azure";
// Resources are reached as "<resource>.openai.azure.com".
inline constexpr std::string_view kAzureOpenAIDomain = "openai.azure.com";
inline constexpr std::string_view kDefaultAzureApiVersion = "2024-10-21";

// Yields a bearer token; asked anew for every generate and stream call, nothing is cached.
class AzureTokenProvider {
 public:
  virtual ~AzureTokenProvider() = default;
  virtual core::Task<core::Result<std::string>> get_token() const = 0;
};

// Sent as the header "api-key".
struct AzureApiKey {
  std::string key;
};
using AzureTokenSource = std::shared_ptr<const AzureTokenProvider>;
using AzureAuth = std::variant<AzureApiKey, AzureTokenSource>;

struct AzureConfig {
  std::optional<std::string> resource_name;  // gives the base URL when base_url is absent
  std::optional<std::string> base_url;       // wins over resource_name
  std::string api_version{kDefaultAzureApiVersion};
  std::optional<AzureAuth> auth;
  core::HeaderMap headers;  // names compare exactly
  std::optional<std::string> api_key_source;
  core::RetrySettings retry_settings = core::default_retry_settings();
  // The "/deployments/<name>/chat/completions" form rather than "/v1/chat/completions".
  bool use_deployment_based_urls = true;
};

[[nodiscard]] AzureConfig new_azure_config();

// Fails with invalid_argument when neither resource_name nor base_url is set (an empty text
// counts as set); otherwise returns the configuration unchanged.
[[nodiscard]] core::Result<AzureConfig> validate_azure_config(AzureConfig config);

}  // namespace qelvo::providers::azure
