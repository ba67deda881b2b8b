#include "providers/registry/external_registry.hpp"

#include <mutex>
#include <utility>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "providers/registry/quoted_literal.hpp"

namespace qelvo::providers::registry {

namespace {

// Unicode White_Space, the set a caller's stray spaces come from (NBSP and ideographic space
// included).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the code point starting at `i` (the text is valid UTF-8: it came from the JSON
// reader) and sets `len` to its byte length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  const std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
  if (i + n > s.size()) {
    len = 1;
    return 0xfffd;
  }
  char32_t c = b & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  len = n;
  return c;
}

// True when the text holds nothing but white space.
bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, i, len))) return false;
    i += len;
  }
  return true;
}

core::CoreError invalid(std::string message) {
  return core::CoreError::invalid_argument(std::move(message));
}

}  // namespace

std::string default_protocol() {
  return std::string(kOpenAICompatProtocol);
}

ExternalRegistry& external_registry() {
  static ExternalRegistry registry;
  return registry;
}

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

core::Result<void> register_external_providers(std::string_view config_json) {
  json::Expected<ProvidersConfig> config = json::from_text<ProvidersConfig>(config_json);
  if (!config)
    return std::unexpected(core::CoreError::json_parse(
        json::cat({"failed to parse external providers config: ", config.error().to_string()})));
  for (ExternalProviderEntry& entry : config->providers) {
    // The lock is taken per entry, never across the document.
    if (core::Result<void> stored = register_external_provider(std::move(entry)); !stored)
      return stored;
  }
  return {};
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
