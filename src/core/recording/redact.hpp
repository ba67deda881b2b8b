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

// The one form in which a URL is shown anywhere (an error text, a log line, a warning, a trace
// or a recording): the user information of its authority ("user:password@") replaced by "***@",
// and the value of every query or fragment parameter whose name names a credential replaced by
// "[REDACTED]" — the names `is_sensitive_header` calls sensitive ("key", "access_token", "token",
// the signature and credential members of a presigned URL such as "X-Amz-Signature" or
// "X-Goog-Credential") and the short names signed URLs use ("sig", "AWSAccessKeyId",
// "GoogleAccessId"), in any case and percent-encoded or not; the rest unchanged. Found
// textually, so that it also works on text that does not parse as a URL. Redacting a redacted
// URL changes nothing.
[[nodiscard]] std::string redact_url(std::string_view url);

// The same, under the name the recorders know it by.
[[nodiscard]] inline std::string redact_url_query(std::string_view url) {
  return redact_url(url);
}

// `text` with every URL in it ("<scheme>://..." up to white space, a quote or an angle bracket)
// shown as `redact_url` shows it: for messages that quote a URL among other words.
[[nodiscard]] std::string redact_urls_in_text(std::string_view text);

// A copy of `value` in which every object member whose key is sensitive holds "[REDACTED]" (an
// object or array under such a key is replaced whole); everything else is copied unchanged.
[[nodiscard]] json::Value redact_json_value(const json::Value& value);
// The same change made to `value` itself.
void redact_json_in_place(json::Value& value);

}  // namespace qelvo::core
