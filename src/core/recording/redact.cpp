#include "core/recording/redact.hpp"

#include <array>
#include <string>

namespace qelvo::core {

bool is_sensitive_header(std::string_view name) {
  if (name.empty()) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 4> kExact = {"key", "cookie", "set-cookie",
                                                             "x-amz-security-token"};
  for (std::string_view exact : kExact) {
    if (lower == exact) return true;
  }
  // "auth" also covers "authorization"; the rest catch credentials under other spellings.
  static constexpr std::array<std::string_view, 10> kContains = {
      "auth",   "api-key",  "api_key",    "apikey", "token",
      "secret", "password", "credential", "cookie", "signature"};
  for (std::string_view needle : kContains) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool is_sensitive_json_key(std::string_view name) {
  if (!is_sensitive_header(name)) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Without the token rule, would another rule still hold?
  std::string masked = lower;
  for (std::size_t at = masked.find("token"); at != std::string::npos;
       at = masked.find("token", at + 5)) {
    masked.replace(at, 5, "t_k_n");
  }
  if (masked != lower && !is_sensitive_header(masked)) return lower.ends_with("token");
  return true;
}

json::Value redact_json_value(const json::Value& value) {
  if (value.is_object()) {
    json::Object out;
    out.reserve(value.as_object().size());
    for (const json::Member& member : value.as_object()) {
      if (is_sensitive_json_key(member.key)) {
        out.push_back(member.key, json::Value(kRedacted));
      } else {
        out.push_back(member.key, redact_json_value(member.value));
      }
    }
    return json::Value(std::move(out));
  }
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array())
      out.push_back(redact_json_value(element));
    return json::Value(std::move(out));
  }
  return value;
}

}  // namespace qelvo::core
