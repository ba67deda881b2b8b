#pragma once
// Bodies in log events: whether they are logged at all (QELVO_LOG_BODY, read at every use), and
// the short, masked text logged in place of a body.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qelvo::logging {

// The most of a body that a log event shows.
inline constexpr std::size_t kLogBodyLimit = 4096;

// True exactly when QELVO_LOG_BODY is "1".
bool log_body_enabled();

// A JSON body as compact JSON with credential-like members masked, any other body as it is; cut
// to 4096 bytes at a character boundary, without a marker. Masking comes before the cut.
std::string sanitize_body_for_log(std::string_view body);

// A copy of `value` in which every member whose name (ASCII lower-cased) contains "authorization",
// "api-key", "apikey", "key", "token", "secret", "password", "credential", "cookie", "signature"
// or "auth" holds the string "***" instead of its value, at any depth. String contents are never
// inspected.
json::Value redact_json_for_log(const json::Value& value);

}  // namespace qelvo::logging
