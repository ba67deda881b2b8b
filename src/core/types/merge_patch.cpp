/*
 * Merges a JSON patch in place, recursing once per member that is not null.
 */
#include "core/types/merge_patch.hpp"

namespace qelvo::core {

void merge_json_patch(json::Value& target, const json::Value& patch) {
  if (!patch.is_object() || !target.is_object()) {
    target = patch;
    return;
  }
  json::Object& members = target.as_object();
  for (const json::Member& member : patch.as_object()) {
    if (member.value.is_null()) {
      members.erase(member.key);
    } else {
      // A missing key starts as null, so patching {} with {"a":{"b":null}} keeps the inner null.
      merge_json_patch(members.insert_or_get(member.key), member.value);
    }
  }
}

}  // namespace qelvo::core
