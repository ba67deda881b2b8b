/*
 * Resolves a provider name into an endpoint configuration. Rows of either table are first copied
 * into a ProviderSpec, so every step after the lookup works on one shape. resolve_registry_config
 * then runs in a fixed order (lookup, base URL check, key, configuration, key label) and the first
 * failure ends it. Environment variables are read at each resolution, so a changed value takes
 * effect on the next call without registering again.
 */
#include "providers/registry/resolve.hpp"

#include <cstdlib>
#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/error.hpp"
#include "core/types/base_url.hpp"
#include "providers/registry/quoted_literal.hpp"

namespace qelvo::providers::registry {

namespace {

core::CoreError invalid(std::string message) {
  return core::CoreError::invalid_argument(std::move(message));
}

std::string env_label(std::string_view variable) {
  return json::cat({"env:", variable});
}

// Starts again from the default settings, so a second call replaces the first whole: 5 from the
// entry, then 2 from the caller, gives the defaults with max_retries 2.
void apply_max_retries(openai::OpenAIConfig& config, std::uint32_t max_retries) {
  config.retry_settings = core::default_retry_settings();
  config.retry_settings.max_retries = max_retries;
}

}  // namespace

// Leaves api_key and the other optional members unset, so a built-in row's key can come only from
// the caller or env_var.
ProviderSpec resolve_builtin_entry(const RegistryEntry& entry) {
  ProviderSpec spec;
  spec.name = entry.name;
  spec.display = entry.display;
  spec.base_url = entry.base_url;
  spec.env_var = entry.env_var;
  spec.profile = entry.profile;
  return spec;
}

ProviderSpec resolve_external_entry(ExternalProviderEntry entry) {
  ProviderSpec spec;
  // Must come before the name is moved out below: an entry without a display copies its name here.
  spec.display = entry.display ? std::move(*entry.display) : entry.name;
  spec.name = std::move(entry.name);
  spec.base_url = std::move(entry.base_url);
  // An absent variable becomes the empty string, which resolve_provider_api_key takes as no
  // variable to read.
  spec.env_var = entry.env_var ? std::move(*entry.env_var) : std::string();
  spec.profile = std::move(entry.profile);
  spec.api_key = std::move(entry.api_key);
  spec.organization = std::move(entry.organization);
  spec.project = std::move(entry.project);
  spec.body_overrides = std::move(entry.body_overrides);
  spec.max_retries = entry.max_retries;
  spec.headers = std::move(entry.headers);
  return spec;
}

core::Result<ProviderSpec> find_provider_spec(std::string_view name) {
  // The copy is made under the read lock, which is gone before anything else happens.
  if (std::optional<ExternalProviderEntry> entry = find_external_entry(name))
    return resolve_external_entry(std::move(*entry));
  if (const RegistryEntry* row = find_builtin_entry(name)) return resolve_builtin_entry(*row);
  return std::unexpected(core::CoreError::no_such_provider(std::string(name)));
}

std::optional<std::string> read_env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // getenv returns memory the environment owns; the copy stays valid if the variable changes
  // later.
  std::string text(value);
  // A result here reports a fault in the text, so a value that is not UTF-8 is treated like an
  // unset variable.
  if (encoding::validate_utf8(text)) return std::nullopt;
  return text;
}

core::Result<std::string> load_api_key(std::optional<std::string> explicit_key,
                                       const std::string& env_var, std::string_view display) {
  if (explicit_key && !explicit_key->empty()) return std::move(*explicit_key);
  // A variable that is set but empty counts as found and yields an empty key.
  if (std::optional<std::string> value = read_env_var(env_var)) return std::move(*value);
  return std::unexpected(
      invalid(json::cat({"No API key found for ", display,
                         ". Please provide it via the `api_key` parameter or set the `", env_var,
                         "` environment variable."})));
}

core::Result<ResolvedKey> resolve_provider_api_key(const ProviderSpec& spec,
                                                   std::optional<std::string> api_key) {
  if (api_key) return ResolvedKey{std::move(*api_key), std::string(core::kExplicitKeySource)};
  // An empty key in the entry, unlike an empty argument, is passed over and the search goes on to
  // env_var.
  if (spec.api_key && !spec.api_key->empty()) {
    const std::string_view entry_key = *spec.api_key;
    if (!entry_key.starts_with("env:"))
      return ResolvedKey{*spec.api_key, std::string(core::kExplicitKeySource)};
    // For "env:MY_KEY" this drops the four-character prefix and leaves "MY_KEY"; a bare "env:"
    // leaves nothing and is refused below.
    const std::string variable(entry_key.substr(4));
    if (variable.empty())
      return std::unexpected(
          invalid(json::cat({"external provider '", spec.name, "' has malformed api_key reference ",
                             quoted_literal(entry_key), " (empty var name)"})));
    if (std::optional<std::string> value = read_env_var(variable))
      return ResolvedKey{std::move(*value), env_label(variable)};
    // A reference that cannot be read ends the search: there is no fallback to spec.env_var.
    return std::unexpected(
        invalid(json::cat({"external provider '", spec.name, "' references env var `", variable,
                           "` via api_key, but it is not set"})));
  }
  if (!spec.env_var.empty()) {
    // The argument and the entry's key are ruled out by now, so nullopt sends load_api_key
    // straight to the variable.
    core::Result<std::string> key = load_api_key(std::nullopt, spec.env_var, spec.display);
    if (!key) return std::unexpected(std::move(key.error()));
    return ResolvedKey{std::move(*key), env_label(spec.env_var)};
  }
  return std::unexpected(invalid(
      json::cat({"provider '", spec.name,
                 "' has no api_key parameter, entry-level api_key, or env_var to read from"})));
}

openai::OpenAIConfig build_provider_config(const ProviderSpec& spec, std::string key,
                                           const std::optional<core::ProviderOptions>& options) {
  openai::OpenAIConfig config = openai::new_openai_config(std::move(key));
  config.base_url = core::trim_trailing_slash(spec.base_url);
  config.name = spec.name;
  config.profile = spec.profile;
  // A caller names the entry's settings by the entry: `{"deepseek": {...}}`.
  if (!config.profile.provider_options_key) config.profile.provider_options_key = spec.name;
  // The entry's values go in before the caller's, and that order is what gives the caller
  // precedence. An unset member leaves what the configuration already holds.
  if (spec.headers) config.headers = spec.headers;
  if (spec.organization) config.organization = spec.organization;
  if (spec.project) config.project = spec.project;
  if (spec.max_retries) apply_max_retries(config, *spec.max_retries);
  if (spec.body_overrides) config.body_overrides = spec.body_overrides;
  if (options) {
    if (options->base_url) config.base_url = core::trim_trailing_slash(*options->base_url);
    // No merging: an entry with headers A and B and a caller with only B end with the caller's B
    // alone.
    if (options->headers) config.headers = options->headers;
    if (options->organization) config.organization = options->organization;
    if (options->project) config.project = options->project;
    if (options->max_retries) apply_max_retries(config, *options->max_retries);
    if (options->body_overrides) config.body_overrides = options->body_overrides;
  }
  return config;
}

// Kept apart from build_provider_config, which receives the key but not where it came from.
openai::OpenAIConfig with_api_key_source(openai::OpenAIConfig config,
                                         std::optional<std::string> label) {
  config.api_key_source = std::move(label);
  return config;
}

core::Result<openai::OpenAIConfig> resolve_registry_config(
    std::string_view name, std::optional<std::string> api_key,
    std::optional<core::ProviderOptions> options) {
  core::Result<ProviderSpec> spec = find_provider_spec(name);
  if (!spec) return std::unexpected(std::move(spec.error()));
  // Checked before the key, so a templated row reports this even when no key could be found.
  const bool caller_base_url = options && options->base_url;
  // Only the spec's URL is tested, since build_provider_config discards it when the caller gives
  // one.
  if (!caller_base_url && has_unexpanded_placeholder(spec->base_url))
    return std::unexpected(invalid(json::cat(
        {"provider '", spec->name, "' has a templated base_url ", quoted_literal(spec->base_url),
         " with an unexpanded placeholder; pass a concrete `base_url` via ProviderOptions to use "
         "it"})));
  core::Result<ResolvedKey> key = resolve_provider_api_key(*spec, std::move(api_key));
  if (!key) return std::unexpected(std::move(key.error()));
  // The two arguments may be evaluated in either order; they move different members of the
  // resolved key, so neither disturbs the other.
  return with_api_key_source(build_provider_config(*spec, std::move(key->key), options),
                             std::move(key->label));
}

}  // namespace qelvo::providers::registry
