#include "core/recording/redact.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/encoding/percent.hpp"

namespace qelvo::core {

namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every header name of every recorded exchange passes here: the name is compared as it is, not
// lower-cased into a copy first.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower_ascii(text[i]) != lower[i]) return false;
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view lower) {
  return std::search(text.begin(), text.end(), lower.begin(), lower.end(),
                     [](char a, char b) { return lower_ascii(a) == b; }) != text.end();
}

}  // namespace

bool is_sensitive_header(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::array<std::string_view, 4> kExact = {"key", "cookie", "set-cookie",
                                                             "x-amz-security-token"};
  for (std::string_view exact : kExact) {
    if (equals_ignoring_case(name, exact)) return true;
  }
  // "auth" also covers "authorization"; the rest catch credentials under other spellings.
  static constexpr std::array<std::string_view, 10> kContains = {
      "auth",   "api-key",  "api_key",    "apikey", "token",
      "secret", "password", "credential", "cookie", "signature"};
  for (std::string_view needle : kContains) {
    if (contains_ignoring_case(name, needle)) return true;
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

void redact_json_in_place(json::Value& value) {
  if (value.is_object()) {
    for (json::Member& member : value.as_object()) {
      if (is_sensitive_json_key(member.key)) {
        member.value = json::Value(kRedacted);
      } else {
        redact_json_in_place(member.value);
      }
    }
  } else if (value.is_array()) {
    for (json::Value& element : value.as_array())
      redact_json_in_place(element);
  }
}

json::Value redact_json_value(const json::Value& value) {
  json::Value out = value;
  redact_json_in_place(out);
  return out;
}

std::string without_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  std::string out(url.substr(0, start));
  out.append("***");
  out.append(url.substr(at));
  return out;
}

std::string redact_url_query(std::string_view text) {
  const std::string masked_url = without_userinfo(text);
  const std::string_view url = masked_url;
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::size_t end = url.find('#', q);
  if (end == std::string_view::npos) end = url.size();
  std::string out(url.substr(0, q + 1));
  std::size_t pos = q + 1;
  while (pos <= end) {
    std::size_t amp = url.find('&', pos);
    if (amp == std::string_view::npos || amp > end) amp = end;
    const std::string_view param = url.substr(pos, amp - pos);
    const std::size_t eq = param.find('=');
    // The name is judged decoded: "api%5Fkey" is still a key.
    if (eq != std::string_view::npos &&
        core::is_sensitive_header(encoding::percent_decode_form(param.substr(0, eq)))) {
      out.append(param.substr(0, eq + 1)).append(core::kRedacted);
    } else {
      out.append(param);
    }
    if (amp < end) out.push_back('&');
    pos = amp + 1;
  }
  out.append(url.substr(end));
  return out;
}

}  // namespace qelvo::core
