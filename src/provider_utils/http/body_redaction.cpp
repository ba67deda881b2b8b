#include "provider_utils/http/body_redaction.hpp"

#include <cstring>

#include "core/encoding/ascii_case.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::http {

namespace {

using encoding::lower_ascii;
using encoding::lower_at;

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

const char* find_byte(const char* from, const char* end, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether only the parser can tell that the body holds no credential member: some member name
// is one, or is written with an escape (which could spell one). Every recorded request body
// passes here, and almost none holds a credential, so the body is read string by string as the
// parser would split it, each found with memchr, and only the names are judged; the long values
// (the prompt) are skipped whole. Text that is no JSON may get either answer: the parse it may
// lead to refuses it, and it is recorded unchanged all the same.
bool may_hold_credential_member(std::string_view body) {
  const char* p = body.data();
  const char* const end = p + body.size();
  while (const char* open = find_byte(p, end, '"')) {
    const char* close = open;
    // A quote after an odd run of backslashes is part of the string.
    for (;;) {
      close = find_byte(close + 1, end, '"');
      if (close == nullptr) return false;
      const char* run = close;
      while (run > open + 1 && run[-1] == '\\')
        --run;
      if ((close - run) % 2 == 0) break;
    }
    p = close + 1;
    const char* after = p;
    while (after < end && is_json_space(*after))
      ++after;
    if (after == end || *after != ':') continue;
    const std::string_view name(open + 1, static_cast<std::size_t>(close - open - 1));
    if (name.find('\\') != std::string_view::npos || is_credential_member(name)) return true;
  }
  return false;
}

}  // namespace

bool is_credential_member(std::string_view name) {
  const char* s = name.data();
  const std::size_t n = name.size();
  if (n >= 5 && lower_at(s + n - 5, 5, "token")) return true;
  // Every other needle is at least six bytes long.
  for (std::size_t i = 0; i + 6 <= n; ++i) {
    const char* p = s + i;
    const std::size_t left = n - i;
    switch (lower_ascii(*p)) {
      case 'a':
        if (lower_at(p, left, "authorization") ||
            (lower_at(p, left, "api") &&
             (lower_at(p + 3, left - 3, "key") || lower_at(p + 3, left - 3, "_key") ||
              lower_at(p + 3, left - 3, "-key"))))
          return true;
        break;
      case 'c':
        if (lower_at(p, left, "credential")) return true;
        break;
      case 'p':
        if (lower_at(p, left, "password")) return true;
        break;
      case 's':
        if (lower_at(p, left, "secret")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

std::optional<std::string> redact_body_credentials(std::string_view body) {
  if (!may_hold_credential_member(body)) return std::nullopt;
  json::Expected<json::Value> parsed = json::parse(body);
  if (!parsed || !mask(*parsed)) return std::nullopt;
  return json::write(*parsed);
}

}  // namespace qelvo::http
