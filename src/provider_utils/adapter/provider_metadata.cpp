/*
 * Rebuilds the metadata from its non-empty members, moving them over, and resets it when none
 * remains.
 */
#include "provider_utils/adapter/provider_metadata.hpp"

#include <utility>

namespace qelvo::adapter {

void drop_empty_provider_members(std::optional<json::Value>& metadata) {
  // Metadata that is absent or not an object stays as it is.
  if (!metadata || !metadata->is_object()) return;
  json::Object kept;
  for (json::Member& member : metadata->as_object()) {
    if (member.value.is_object() && member.value.as_object().empty()) continue;
    kept.push_back(std::move(member));
  }
  if (kept.empty())
    metadata.reset();
  else
    *metadata = json::Value(std::move(kept));
}

}  // namespace qelvo::adapter
