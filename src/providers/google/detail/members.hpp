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

// The id that a part of Google's own tools carries (an executable code part, its result, a server
// tool call or response): results name the call they answer by it, so it beats any id of ours.
inline const std::string* own_id(const json::Value& value) {
  const std::string* id = string_member(value, "id");
  return id != nullptr && !id->empty() ? id : nullptr;
}

// A "codeExecutionResult" as a tool result: its outcome (null when missing) and its output.
inline json::Value code_execution_result(const json::Value& result) {
  json::Object value;
  const json::Value* outcome = result.find("outcome");
  value.set("outcome", outcome ? *outcome : json::Value());
  value.set("output", string_or_empty(result, "output"));
  return value;
}

}  // namespace qelvo::providers::google::detail
