#pragma once

// From a provider name to the configuration of its OpenAI-compatible endpoint: the registered
// entries first, then the built-in rows; the API key from the caller, the entry or the
// environment, labelled with where it came from; the caller's overrides last.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_record.hpp"
#include "providers/openai/config.hpp"
#include "providers/registry/builtin_registry.hpp"
#include "providers/registry/external_registry.hpp"

namespace qelvo::providers::registry {

// One provider's row in the common form of both tables; an owning copy, so the tables may change
// while it is in use.
struct ProviderSpec {
  std::string name;
  std::string display;
  std::string base_url;
  std::string env_var;  // empty when a registered entry names none
  chat_completions::ProviderProfile profile;
  std::optional<std::string> api_key;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<json::Value> body_overrides;
  std::optional<std::uint32_t> max_retries;
  std::optional<core::HeaderMap> headers;

  friend bool operator==(const ProviderSpec&, const ProviderSpec&) = default;
};

[[nodiscard]] ProviderSpec resolve_builtin_entry(const RegistryEntry& entry);
[[nodiscard]] ProviderSpec resolve_external_entry(ExternalProviderEntry entry);

// The ProviderSpec of `name`: the registered entry of that exact name, else the first built-in row
// of it, else NoSuchProvider carrying the name. Throws std::runtime_error when the built-in table
// does not load.
[[nodiscard]] core::Result<ProviderSpec> find_provider_spec(std::string_view name);

struct ResolvedKey {
  std::string key;
  std::string label;  // "explicit" or "env:VARIABLE"

  friend bool operator==(const ResolvedKey&, const ResolvedKey&) = default;
};

// The environment variable's value; none when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_env_var(const std::string& name);

// The key of a call: the argument when given (even empty), else the entry's own key (literal, or
// "env:VARIABLE" read now), else the ProviderSpec's variable; InvalidArgument when none yields one.
[[nodiscard]] core::Result<ResolvedKey> resolve_provider_api_key(
    const ProviderSpec& spec, std::optional<std::string> api_key);

// The explicit key when present and not empty, else the variable's value; InvalidArgument
// "No API key found for {display}. ..." when the variable is unset.
[[nodiscard]] core::Result<std::string> load_api_key(std::optional<std::string> explicit_key,
                                                     const std::string& env_var,
                                                     std::string_view display);

// The configuration of a ProviderSpec, its resolved key and the caller's overrides (which win field
// by field, maps and merge patches replaced whole). Never fails.
[[nodiscard]] openai::OpenAIConfig build_provider_config(
    const ProviderSpec& spec, std::string key, const std::optional<core::ProviderOptions>& options);

[[nodiscard]] openai::OpenAIConfig with_api_key_source(openai::OpenAIConfig config,
                                                       std::optional<std::string> label);

// Everything of resolving a provider short of making the provider object: find the ProviderSpec,
// refuse a templated base URL the options do not replace, resolve the key and build the
// configuration.
[[nodiscard]] core::Result<openai::OpenAIConfig> resolve_registry_config(
    std::string_view name, std::optional<std::string> api_key,
    std::optional<core::ProviderOptions> options);

}  // namespace qelvo::providers::registry
