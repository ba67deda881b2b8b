#pragma once

// The table of OpenAI-compatible providers that ship with the module. The embedded document is
// parsed on the first lookup by name (never at import) and the rows are then kept, read-only and
// unlocked, for the life of the process.

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.hpp"
#include "providers/chat_completions/profile.hpp"
#include "providers/registry/provider_profile_record.hpp"

namespace qelvo::providers::registry {

using chat_completions::ProviderProfile;

// One row of the table.
struct RegistryEntry {
  std::string name;      // compared byte for byte
  std::string display;   // shown in the missing-key message
  std::string base_url;  // may hold a placeholder the caller must replace
  std::string env_var;   // where the API key is read from when none is passed
  ProviderProfile profile;
};

// The rows in document order. The first call loads them; a load that fails throws
// std::runtime_error (an internal fault, not a CoreError) and leaves nothing cached, so the next
// call tries again.
[[nodiscard]] std::span<const RegistryEntry> builtin_registry();

// The row named exactly `name`, or null.
[[nodiscard]] const RegistryEntry* find_builtin_entry(std::string_view name);

// Reads the embedded document and checks its rows; throws std::runtime_error on a fault.
[[nodiscard]] std::vector<RegistryEntry> load_builtin_registry();

// The same for any document text (the checks guard the shipped document; tests feed others).
[[nodiscard]] std::vector<RegistryEntry> load_registry_document(std::string_view document);

// True when the text holds "{" or "<" anywhere: a templated base URL that must not be used as is.
[[nodiscard]] bool has_unexpanded_placeholder(std::string_view base_url) noexcept;

}  // namespace qelvo::providers::registry

namespace qelvo::json {

template <>
struct Record<providers::registry::RegistryEntry> {
  using R = providers::registry::RegistryEntry;
  static constexpr std::string_view name = "RegistryEntry";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("display", &R::display),
      field("base_url", &R::base_url),
      field("env_var", &R::env_var),
      field("profile", &R::profile, defaulted),
  };
};

}  // namespace qelvo::json
