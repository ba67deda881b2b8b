#pragma once

#include <string_view>

#include "core/json/value.hpp"

namespace qelvo::providers::anthropic {

// A copy of `value[key]`; null when `value` is no object or lacks the key. Result and tool
// objects are rewritten member by member with it, missing members written as null.
[[nodiscard]] inline json::Value member_or_null(const json::Value& value, std::string_view key) {
  if (const json::Value* found = value.find(key)) return *found;
  return json::Value();
}

}  // namespace qelvo::providers::anthropic
