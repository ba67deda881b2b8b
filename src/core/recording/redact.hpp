#pragma once
// Which header names (and JSON member names of recorded values) name a credential.

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qelvo::core {

// True when `name`, lower-cased in ASCII, equals "key", "cookie", "set-cookie" or
// "x-amz-security-token", or contains "authorization", "api-key", "api_key" or "apikey" — or any of
// "token", "secret", "password", "credential", "cookie", "signature", "auth", so that session
// tokens, signed-request headers and the like never reach a log line or a recording in the clear.
// The empty name is not sensitive. Pure.
bool is_sensitive_header(std::string_view name);

// The text shown in place of a sensitive header value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// Whether a JSON member name names a credential: the names the header test calls sensitive, less
// those that only mention tokens as counts or settings ("max_output_tokens", "max_tokens_key"):
// "token" counts only at the end of the name ("access_token", "x-auth-token").
[[nodiscard]] bool is_sensitive_json_key(std::string_view name);

// `url` with the user information of its authority ("user:password@") replaced by "***@",
// found textually so that it also works on text that does not parse as a URL.
[[nodiscard]] std::string without_userinfo(std::string_view url);

// `url` with the value of every query parameter whose name is sensitive replaced by
// "[REDACTED]" (keys such as "key" or "access_token" in a provider URL), and any user
// information before the host replaced by "***"; the rest unchanged. What a recording and a log
// show of a URL.
[[nodiscard]] std::string redact_url_query(std::string_view url);

// A copy of `value` in which every object member whose key is sensitive holds "[REDACTED]" (an
// object or array under such a key is replaced whole); everything else is copied unchanged.
[[nodiscard]] json::Value redact_json_value(const json::Value& value);
// The same change made to `value` itself.
void redact_json_in_place(json::Value& value);

}  // namespace qelvo::core
