#pragma once
// Credentials that travel inside a JSON request body (an MCP server's authorization token, an
// access token, a client secret) are masked before the body is recorded, as headers are.

#include <optional>
#include <string>
#include <string_view>

namespace qelvo::http {

// True for member names that hold a credential: ending in "token" ("authorization_token",
// "accessToken"; token counts such as "max_tokens" do not), or containing "authorization",
// "api_key", "apikey", "api-key", "secret", "password" or "credential" (ASCII case ignored).
bool is_credential_member(std::string_view name);

// The body with every credential member's value (at any depth) replaced by "[REDACTED]", or
// nothing when the body is no JSON or holds no such member: it is then recorded as it is, byte
// for byte.
[[nodiscard]] std::optional<std::string> redact_body_credentials(std::string_view body);

}  // namespace qelvo::http
