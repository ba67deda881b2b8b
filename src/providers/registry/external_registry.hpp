#pragma once

// Providers that a program registers at run time. They are looked up before the built-in table,
// so an entry replaces a built-in row of the same name or adds a new name. Registration only
// checks and stores: no request, no key lookup, no configuration is built here.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/registry/provider_profile_record.hpp"

namespace qelvo::providers::registry {

inline constexpr std::string_view kOpenAICompatProtocol = "openai_compat";

// The protocol an entry gets when it names none.
[[nodiscard]] std::string default_protocol();

struct ExternalProviderEntry {
  std::string name;  // the table's key, exactly as given (not trimmed)
  std::optional<std::string> display;
  std::string base_url;
  std::optional<std::string> env_var;
  // A literal key, or "env:VARIABLE" naming where to read it.
  std::optional<std::string> api_key;
  std::string protocol = std::string(kOpenAICompatProtocol);
  chat_completions::ProviderProfile profile;
  std::optional<core::HeaderMap> headers;  // a name given twice keeps its last value
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<std::uint32_t> max_retries;
  std::optional<json::Value> body_overrides;
  std::optional<std::string> comment;  // kept with the entry, read by nothing

  friend bool operator==(const ExternalProviderEntry&, const ExternalProviderEntry&) = default;
};

struct ProvidersConfig {
  std::vector<ExternalProviderEntry> providers;
};

// The process-wide table behind its reader-writer lock; created empty while the library loads.
struct ExternalRegistry {
  mutable core::ProcessWideSharedMutex mutex{core::ForkRank::ProviderRegistry};
  std::unordered_map<std::string, ExternalProviderEntry> entries;
};
[[nodiscard]] ExternalRegistry& external_registry();

// Reads a registration document and registers its entries in order. A document that does not
// read registers nothing ("failed to parse external providers config: {}", JsonParse for
// malformed text, InvalidArgument for a value of the wrong type or outside its set); the first
// entry that fails its checks ends the call with that entry's error, the entries before it
// staying registered and those after it untouched.
core::Result<void> register_external_providers(std::string_view config_json);
// Its two steps: the reading, and the registration of what was read.
[[nodiscard]] core::Result<ProvidersConfig> read_external_providers(std::string_view config_json);
core::Result<void> register_external_entries(ProvidersConfig config);

// Checks one entry and stores it, replacing an entry of the same name (InvalidArgument when a
// check fails).
core::Result<void> register_external_provider(ExternalProviderEntry entry);

// A copy of the entry registered under exactly `name`, taken under the read lock.
[[nodiscard]] std::optional<ExternalProviderEntry> find_external_entry(std::string_view name);

}  // namespace qelvo::providers::registry

namespace qelvo::json {

template <>
struct Record<providers::registry::ExternalProviderEntry> {
  using E = providers::registry::ExternalProviderEntry;
  static constexpr std::string_view name = "ExternalProviderEntry";
  static constexpr auto fields = std::tuple{
      field("name", &E::name),
      field("display", &E::display),
      field("base_url", &E::base_url),
      field("env_var", &E::env_var),
      field("api_key", &E::api_key),
      field("protocol", &E::protocol, defaulted),
      field("profile", &E::profile, defaulted),
      field("headers", &E::headers),
      field("organization", &E::organization),
      field("project", &E::project),
      field("max_retries", &E::max_retries),
      field_with<detail::BodyOverridesField>("body_overrides", &E::body_overrides),
      field("comment", &E::comment),
  };
};

template <>
struct Record<providers::registry::ProvidersConfig> {
  using C = providers::registry::ProvidersConfig;
  static constexpr std::string_view name = "ProvidersConfig";
  // The document is one object; a bare array is refused rather than read positionally.
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{field("providers", &C::providers)};
};

}  // namespace qelvo::json
