#include "providers/registry/external_registry.hpp"

#include <mutex>
#include <utility>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/types/unicode_space.hpp"
#include "providers/registry/quoted_literal.hpp"

namespace qelvo::providers::registry {

namespace {

// True when the text holds nothing but Unicode white space (NBSP and ideographic space
// included: that is what a caller's stray spaces are made of).
bool is_blank(std::string_view s) {
  return core::trim_unicode_space(s).empty();
}

core::CoreError invalid(std::string message) {
  return core::CoreError::invalid_argument(std::move(message));
}

}  // namespace

std::string default_protocol() {
  return std::string(kOpenAICompatProtocol);
}

// Never destroyed: calls still running while the process exits may look a provider up.
ExternalRegistry& external_registry() {
  static ExternalRegistry* const made = new ExternalRegistry();
  return *made;
}

namespace {
// Made while the library loads: a first use that raced a fork would leave the child waiting for
// an initialisation whose thread it does not have.
[[maybe_unused]] ExternalRegistry& g_registry_at_load = external_registry();
}  // namespace

core::Result<void> register_external_provider(ExternalProviderEntry entry) {
  if (is_blank(entry.name))
    return std::unexpected(invalid("external provider entry missing `name`"));
  if (is_blank(entry.base_url))
    return std::unexpected(
        invalid(json::cat({"external provider '", entry.name, "' missing `base_url`"})));
  const std::string_view url = entry.base_url;
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(
        invalid(json::cat({"external provider '", entry.name,
                           "' base_url must start with http(s)://, got ", quoted_literal(url)})));
  if (entry.protocol != kOpenAICompatProtocol)
    return std::unexpected(invalid(
        json::cat({"external provider '", entry.name, "' has unsupported protocol ",
                   quoted_literal(entry.protocol), "; only \"openai_compat\" is supported"})));
  ExternalRegistry& registry = external_registry();
  std::string key = entry.name;
  std::unique_lock lock(registry.mutex);
  registry.entries.insert_or_assign(std::move(key), std::move(entry));
  return {};
}

core::Result<ProvidersConfig> read_external_providers(std::string_view config_json) {
  json::Expected<ProvidersConfig> config = json::from_text<ProvidersConfig>(config_json);
  if (!config) {
    std::string text =
        json::cat({"failed to parse external providers config: ", config.error().to_string()});
    return std::unexpected(config.error().is_data()
                               ? core::CoreError::invalid_argument(std::move(text))
                               : core::CoreError::json_parse(std::move(text)));
  }
  return std::move(*config);
}

core::Result<void> register_external_entries(ProvidersConfig config) {
  for (ExternalProviderEntry& entry : config.providers) {
    // The lock is taken per entry, never across the document.
    if (core::Result<void> stored = register_external_provider(std::move(entry)); !stored)
      return stored;
  }
  return {};
}

core::Result<void> register_external_providers(std::string_view config_json) {
  core::Result<ProvidersConfig> config = read_external_providers(config_json);
  if (!config) return std::unexpected(std::move(config.error()));
  return register_external_entries(std::move(*config));
}

std::optional<ExternalProviderEntry> find_external_entry(std::string_view name) {
  const ExternalRegistry& registry = external_registry();
  std::shared_lock lock(registry.mutex);
  if (registry.entries.empty()) return std::nullopt;
  // The map is keyed by std::string; a heterogeneous lookup would need a transparent hash.
  auto it = registry.entries.find(std::string(name));
  if (it == registry.entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace qelvo::providers::registry
