/*
 * Looks up one provider's entry in a file reference, and turns a miss into an error text that
 * lists the reference's keys. Successful results point into `reference`, so it must outlive them.
 */
#include "provider_utils/adapter/provider_options.hpp"

#include <fmt/format.h>

namespace qelvo::adapter {

namespace {

std::string no_reference_for(const json::Value& reference, std::string_view provider) {
  std::string available;
  // A reference that is no object has no keys to list, so the text ends after "Available
  // providers: ".
  if (reference.is_object()) {
    for (const json::Member& member : reference.as_object()) {
      if (!available.empty()) available += ", ";
      available += member.key;
    }
  }
  return fmt::format("No provider reference found for provider '{}'. Available providers: {}",
                     provider, available);
}

}  // namespace

std::expected<const json::Value*, std::string> provider_reference(const json::Value& reference,
                                                                  std::string_view provider) {
  // The entry is returned whatever its JSON type; a caller that needs text uses
  // `provider_file_id`.
  if (const json::Value* id = reference.find(provider)) return id;
  return std::unexpected(no_reference_for(reference, provider));
}

std::expected<std::string_view, std::string> provider_file_id(const json::Value& reference,
                                                              std::string_view provider) {
  const json::Value* id = reference.find(provider);
  if (id != nullptr && id->is_string()) return std::string_view(id->as_string());
  return std::unexpected(no_reference_for(reference, provider));
}

}  // namespace qelvo::adapter
