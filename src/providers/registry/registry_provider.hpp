#pragma once

// Provider objects and models of the providers known by name.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/provider_record.hpp"
#include "providers/openai/provider.hpp"

namespace qelvo::providers::registry {

// The shared, immutable provider object of `name` (see resolve_registry_config for the rules).
[[nodiscard]] core::Result<openai::Provider> build_registry_provider(
    std::string_view name, std::optional<std::string> api_key,
    std::optional<core::ProviderOptions> options);

// A chat model of `model_id` (any text, the empty one too) from that provider; the model keeps
// its own configuration, the provider object is let go.
[[nodiscard]] core::Result<core::LanguageModel> build_registry_model(
    std::string_view name, std::optional<std::string> api_key,
    std::optional<core::ProviderOptions> options, std::string_view model_id);

}  // namespace qelvo::providers::registry
