#pragma once

// The Azure OpenAI chat model: its protocol (protocol.hpp) run by the kit's runner; and the
// configuration the binding's constructor makes from its arguments.

#include <optional>
#include <string>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "providers/azure/config.hpp"

namespace qelvo::providers::azure {

// A model for the deployment with its own copy of the configuration; checks nothing.
[[nodiscard]] core::LanguageModel create_azure_model(AzureConfig config, std::string deployment);

// The configuration of the binding's constructor: api-key authentication, the base URL (less one
// trailing "/") when given, the API version and the resource name each only when not empty; then
// validation.
[[nodiscard]] core::Result<AzureConfig> azure_config_from_arguments(
    std::string api_key, std::optional<std::string> resource_name,
    std::optional<std::string> api_version, std::optional<std::string> base_url);

}  // namespace qelvo::providers::azure
