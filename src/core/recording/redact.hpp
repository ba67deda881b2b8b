#pragma once
// Which header names (and JSON member names of recorded values) name a credential.

#include <string_view>

namespace qelvo::core {

// True when `name`, lower-cased in ASCII, equals "key", "cookie", "set-cookie" or
// "x-amz-security-token", or contains "authorization", "api-key", "api_key" or "apikey" — or any of
// "token", "secret", "password", "credential", "cookie", "signature", "auth", so that session
// tokens, signed-request headers and the like never reach a log line or a recording in the clear.
// The empty name is not sensitive. Pure.
bool is_sensitive_header(std::string_view name);

// The text shown in place of a sensitive header value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

}  // namespace qelvo::core
