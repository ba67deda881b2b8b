/*
 * Produces the text that stands in for a body in a log event. A body that parses as JSON is
 * rebuilt value by value, with credential-like members masked and URLs in strings redacted, then
 * written out again; a body that does not parse is treated as plain text and has only its URLs
 * redacted. Both paths end at the same length cut, so the limit applies to the masked text.
 */
#include "provider_utils/logging/body.hpp"

#include <array>
#include <cstdlib>

#include "core/encoding/utf8_text.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::logging {

namespace {

bool is_credential_name(std::string_view key) {
  // Matching is by substring, so it errs towards masking: "max_tokens" contains "token" and is
  // logged as "***" too.
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "key" and "auth" already cover "api-key", "apikey" and "authorization"; they are listed for
  // the reader, the order does not change the outcome.
  static constexpr std::array<std::string_view, 11> kNeedles = {
      "authorization", "api-key",    "apikey", "key",       "token", "secret",
      "password",      "credential", "cookie", "signature", "auth"};
  for (std::string_view needle : kNeedles) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool log_body_enabled() {
  const char* value = std::getenv("QELVO_LOG_BODY");
  // Exactly one character is accepted: "10", "true" and an empty value all leave body logging off.
  return value != nullptr && value[0] == '1' && value[1] == '\0';
}

json::Value redact_json_for_log(const json::Value& value) {
  if (value.is_object()) {
    json::Object out;
    out.reserve(value.as_object().size());
    // A masked member is not descended into: an object stored under "auth" becomes the single
    // string "***". Other members recurse and keep their order.
    for (const json::Member& member : value.as_object()) {
      out.push_back(member.key, is_credential_name(member.key) ? json::Value("***")
                                                               : redact_json_for_log(member.value));
    }
    return json::Value(std::move(out));
  }
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array())
      out.push_back(redact_json_for_log(element));
    return json::Value(std::move(out));
  }
  // A file part's URL goes to the provider whole, but its credentials never reach the log.
  if (value.is_string()) return json::Value(core::redact_urls_in_text(value.as_string()));
  return value;
}

std::string sanitize_body_for_log(std::string_view body) {
  std::string text;
  if (json::Expected<json::Value> parsed = json::parse(body)) {
    text = json::write(redact_json_for_log(*parsed));
  } else {
    text = core::redact_urls_in_text(body);
  }
  // The cut ignores JSON structure, so the logged text of a long body may end in the middle of a
  // value.
  text.resize(encoding::truncate_at_char_boundary(text, kLogBodyLimit));
  return text;
}

}  // namespace qelvo::logging
