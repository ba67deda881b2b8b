/*
 * Turns a provider name into a provider object or a chat model by resolving a configuration and
 * constructing from it. The model path goes through the provider path, so both report the same
 * resolution errors, passed on unchanged. Nothing is cached here: each successful call resolves
 * afresh and makes a new provider object.
 */
#include "providers/registry/registry_provider.hpp"

#include <memory>
#include <utility>

#include "providers/registry/resolve.hpp"

namespace qelvo::providers::registry {

core::Result<openai::Provider> build_registry_provider(
    std::string_view name, std::optional<std::string> api_key,
    std::optional<core::ProviderOptions> options) {
  core::Result<openai::OpenAIConfig> config =
      resolve_registry_config(name, std::move(api_key), std::move(options));
  if (!config) return std::unexpected(std::move(config.error()));
  // The configuration is moved in, so the provider owns it and needs nothing from this call
  // afterwards.
  return std::make_shared<const openai::OpenAIProvider>(std::move(*config));
}

core::Result<core::LanguageModel> build_registry_model(std::string_view name,
                                                       std::optional<std::string> api_key,
                                                       std::optional<core::ProviderOptions> options,
                                                       std::string_view model_id) {
  core::Result<openai::Provider> provider =
      build_registry_provider(name, std::move(api_key), std::move(options));
  if (!provider) return std::unexpected(std::move(provider.error()));
  return (*provider)->language_model(model_id);
}

}  // namespace qelvo::providers::registry
