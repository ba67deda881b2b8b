#pragma once

#include "core/json/value.hpp"

namespace qelvo::core {

// Applies `patch` to `target` as a JSON merge patch. Where either side is not an object the
// target becomes a copy of the patch, null members included. Between two objects the patch's
// members are taken in order: a null member erases the target's member of that name (the
// target's last member moves into its place), any other member is merged into the target's
// member of that name, which is appended as null first when missing. Never fails.
void merge_json_patch(json::Value& target, const json::Value& patch);

}  // namespace qelvo::core
