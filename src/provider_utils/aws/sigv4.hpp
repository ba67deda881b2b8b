#pragma once
// AWS Signature Version 4 ("AWS4-HMAC-SHA256") request signing, shared by every adapter that
// talks to an AWS service (Bedrock, Anthropic on AWS). The signer is a pure function of the
// request, the credentials and one reading of the clock; it never fails.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelvo::aws {

// The signing identity. The secret is the root of the signing-key chain and never leaves it.
struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::optional<std::string> session_token;  // sent and signed as x-amz-security-token
};

// Ordered (name, value) pairs, the same shape as the HTTP layer's header list.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it will be sent: `url` is absolute, its path exactly as the HTTP layer sends it;
// `body` is the exact bytes sent; `headers` are the caller's extra headers, any case.
struct SigningRequest {
  std::string_view method;
  std::string_view url;
  std::string_view body;
  const HeaderList* headers = nullptr;
};

// What was signed, for diagnostics and for comparison with another implementation.
struct SigningTrace {
  std::string canonical_request;
  std::string string_to_sign;
};

// The headers to send: host, x-amz-content-sha256, x-amz-date, x-amz-security-token (with a
// session token) and the caller's headers, lower-case names, trimmed values, sorted by name (a
// repeated name stays as separate pairs), then "Authorization" last. A caller header named host,
// x-amz-date, x-amz-content-sha256 or x-amz-security-token is dropped in favour of the signer's.
// A URL that does not parse is signed as "http://localhost" (the transport reports it).
HeaderList sign_sigv4(const AwsCredentials& credentials, std::string_view service,
                      const SigningRequest& request, std::chrono::system_clock::time_point now,
                      SigningTrace* trace = nullptr);

// The signed headers as they go to the transport: without host, whose line the transport writes
// from the same URL (and refuses from a caller, so that no request can be framed for another host).
HeaderList without_host(HeaderList headers);

// The same at the current time.
HeaderList sign_sigv4(const AwsCredentials& credentials, std::string_view service,
                      const SigningRequest& request);

// HMAC-SHA-256 of `message` under `key` (RFC 2104).
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);
// SHA-256 of `data` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view data);

}  // namespace qelvo::aws
