#pragma once

// Lookups into the JSON parts and metadata of a Gemini reply. A lookup on a value that is not an
// object, or of a missing member, finds nothing; a member holding null is found.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qelvo::providers::google::detail {

// The member when it is a string (the empty string included).
inline const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

inline std::string string_or_empty(const json::Value& value, std::string_view key) {
  const std::string* text = string_member(value, key);
  return text ? *text : std::string();
}

inline std::optional<std::string> optional_string(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return *text;
}

// A copy of the member whatever its type (null included); {} when it is missing.
inline json::Value member_or_empty_object(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? *member : json::Value(json::Object());
}

}  // namespace qelvo::providers::google::detail
