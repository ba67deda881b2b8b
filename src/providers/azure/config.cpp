/*
 * Makes the default Azure configuration and checks that an endpoint can be derived from it;
 * missing authentication passes here and fails when a call builds its headers.
 */
#include "providers/azure/config.hpp"

#include <utility>

namespace qelvo::providers::azure {

AzureConfig new_azure_config() {
  return AzureConfig{};
}

core::Result<AzureConfig> validate_azure_config(AzureConfig config) {
  if (!config.resource_name && !config.base_url)
    return std::unexpected(core::CoreError::invalid_argument(
        "Azure OpenAI requires either `resource_name` or `base_url` to be set."));
  return config;
}

}  // namespace qelvo::providers::azure
