#pragma once

// What the Python functions provider, deepseek, create_provider, register_providers and
// get_model_specs and the ProviderHandle methods call. Arguments arrive already extracted; each
// function returns the CoreError the binding raises, and the asynchronous ones are run with the
// binding's blocking call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/provider_record.hpp"
#include "providers/openai/provider.hpp"
#include "providers/openai/wire.hpp"
#include "providers/registry/external_registry.hpp"

namespace qelvo::providers::registry {

// The caller's overrides from `config_json` and `base_url`. `config_json` is none when the
// binding's optional-JSON rule found it absent (None, blank, "null"); other text is read whole as
// ProviderOptions, failing with "invalid config: {}", JsonParse for malformed text and
// InvalidArgument for a value the options do not take. A `base_url` replaces the one of the
// JSON, or makes options holding only it.
[[nodiscard]] core::Result<std::optional<core::ProviderOptions>> provider_options_from_arguments(
    std::optional<std::string_view> config_json, std::optional<std::string> base_url);

// provider(name, api_key, model_id, base_url, config_json), after the options were made.
[[nodiscard]] core::Result<core::LanguageModel> provider_model(
    std::string_view name, std::optional<std::string> api_key, std::string_view model_id,
    std::optional<core::ProviderOptions> options);

// deepseek(api_key, model_id, base_url): the registry's "deepseek" with an explicit key.
[[nodiscard]] core::Result<core::LanguageModel> deepseek_model(std::string api_key,
                                                               std::string_view model_id,
                                                               std::optional<std::string> base_url);

// create_provider(name, api_key, base_url, config_json): the object a ProviderHandle holds.
// ProviderHandle.model(id) is provider->language_model(id).
[[nodiscard]] core::Result<openai::Provider> create_provider(
    std::string_view name, std::optional<std::string> api_key,
    std::optional<core::ProviderOptions> options);

// ProviderHandle.list_models(): the listing as a JSON array of {"id", "owned_by"?, "created"?}.
core::Task<core::Result<std::string>> list_models_json(openai::Provider provider);

// The entries as list_models returns them; absent members are left out.
[[nodiscard]] std::string serialize_runtime_models(const std::vector<openai::ModelEntry>& models);

// register_providers(config_json): reads the document and registers its entries.
core::Result<void> register_providers(std::string_view config_json);
// The same in two steps, so that what the reading noticed can be told before anything is
// registered.
[[nodiscard]] core::Result<ProvidersConfig> read_providers_config(std::string_view config_json);
core::Result<void> register_providers(ProvidersConfig config);

// get_model_specs(source_url): none fetches the default address.
core::Task<core::Result<std::string>> get_model_specs(std::optional<std::string> source_url);

}  // namespace qelvo::providers::registry
