#include "provider_utils/http/body_redaction.hpp"

#include <array>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::http {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool mask(json::Value& value) {
  bool changed = false;
  if (value.is_array()) {
    for (json::Value& element : value.as_array())
      changed = mask(element) || changed;
  } else if (value.is_object()) {
    for (json::Member& member : value.as_object()) {
      if (is_credential_member(member.key)) {
        member.value = json::Value(core::kRedacted);
        changed = true;
      } else {
        changed = mask(member.value) || changed;
      }
    }
  }
  return changed;
}

}  // namespace

bool is_credential_member(std::string_view name) {
  const std::string l = lower(name);
  if (l.ends_with("token")) return true;
  static constexpr std::array<std::string_view, 7> parts = {
      "authorization", "api_key", "apikey", "api-key", "secret", "password", "credential"};
  for (std::string_view part : parts)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::string redact_body_credentials(std::string_view body) {
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed || !mask(*parsed)) return std::string(body);
  return json::write(*parsed);
}

}  // namespace qelvo::http
