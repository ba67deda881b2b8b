/*
 * Turns a configuration and a deployment name into a runnable model, and the binding's separate
 * arguments into a checked configuration. The two steps are independent: a configuration passed
 * straight to the first has not been validated.
 */
#include "providers/azure/model.hpp"

#include <utility>

#include "core/types/base_url.hpp"
#include "providers/azure/protocol.hpp"

namespace qelvo::providers::azure {

core::LanguageModel create_azure_model(AzureConfig config, std::string deployment) {
  return adapter::make_language_model(AzureChatProtocol(std::move(deployment), std::move(config)));
}

core::Result<AzureConfig> azure_config_from_arguments(std::string api_key,
                                                      std::optional<std::string> resource_name,
                                                      std::optional<std::string> api_version,
                                                      std::optional<std::string> base_url) {
  AzureConfig config = new_azure_config();
  config.auth = AzureApiKey{std::move(api_key)};
  if (base_url) config.base_url = core::trim_trailing_slash(*base_url);
  // An empty version leaves the default from AzureConfig, "2024-10-21", in place.
  if (api_version && !api_version->empty()) config.api_version = std::move(*api_version);
  // An empty name stays unset, so without a base URL the validation below reports it.
  if (resource_name && !resource_name->empty()) config.resource_name = std::move(*resource_name);
  return validate_azure_config(std::move(config));
}

}  // namespace qelvo::providers::azure
