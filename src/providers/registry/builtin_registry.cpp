#include "providers/registry/builtin_registry.hpp"

#include <stdexcept>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "providers/registry/builtin_registry_data.hpp"

namespace qelvo::providers::registry {

namespace {

[[noreturn]] void fault(std::string message) {
  throw std::runtime_error(std::move(message));
}

}  // namespace

std::vector<RegistryEntry> load_registry_document(std::string_view document) {
  json::Expected<std::vector<RegistryEntry>> rows =
      json::from_text<std::vector<RegistryEntry>>(document);
  if (!rows)
    fault(json::cat({"builtin_registry.json is invalid: ", rows.error().to_string(),
                     " \u2014 regenerate with tools/gen_registry.py"}));
  // Only emptiness is tested: the generator writes every field, so an empty one means the data
  // it was fed lost a column.
  for (const RegistryEntry& row : *rows) {
    if (row.name.empty()) fault("registry entry missing name");
    const auto missing = [&](std::string_view field) {
      fault(json::cat({"registry entry '", row.name, "' missing ", field}));
    };
    if (row.display.empty()) missing("display");
    if (row.base_url.empty()) missing("base_url");
    if (row.env_var.empty()) missing("env_var");
  }
  return std::move(*rows);
}

std::vector<RegistryEntry> load_builtin_registry() {
  return load_registry_document(builtin_registry_document());
}

std::span<const RegistryEntry> builtin_registry() {
  // A throwing initialiser leaves the static uninitialised, so a later call loads again.
  static const std::vector<RegistryEntry> table = load_builtin_registry();
  return table;
}

namespace {

// Loaded while the library loads: a first lookup that raced a fork would leave the child waiting
// for an initialisation whose thread it does not have. A table that cannot be read is refused by
// the lookups that need it, as ever.
[[maybe_unused]] const bool g_table_at_load = [] {
  try {
    (void)builtin_registry();
  } catch (const std::exception&) {
  }
  return true;
}();

}  // namespace

const RegistryEntry* find_builtin_entry(std::string_view name) {
  for (const RegistryEntry& row : builtin_registry()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool has_unexpanded_placeholder(std::string_view base_url) noexcept {
  return base_url.find_first_of("{<") != std::string_view::npos;
}

}  // namespace qelvo::providers::registry
