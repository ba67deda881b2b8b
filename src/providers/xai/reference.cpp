/*
 * Finds a provider's id in a JSON object keyed by provider name, or fails with a message that
 * lists the names the object does hold.
 */
#include "providers/xai/detail/reference.hpp"

#include <fmt/format.h>

#include "core/json/write.hpp"

namespace qelvo::providers::xai::detail {

std::expected<std::string, std::string> lookup_provider_reference(const json::Value& reference,
                                                                  std::string_view provider) {
  // A reference that is not an object counts as having no providers. An id that is not a string
  // comes back as its JSON text.
  if (const json::Value* id = reference.is_object() ? reference.find(provider) : nullptr)
    return id->is_string() ? id->as_string() : json::write(*id);
  std::string available;
  if (reference.is_object()) {
    for (const json::Member& member : reference.as_object()) {
      // Keys "a" and "b" are listed as "a, b"; an empty object leaves the list blank.
      if (!available.empty()) available += ", ";
      available += member.key;
    }
  }
  return std::unexpected(
      fmt::format("No provider reference found for provider '{}'. Available providers: {}",
                  provider, available));
}

}  // namespace qelvo::providers::xai::detail
