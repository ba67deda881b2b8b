#pragma once
// Turning a provider's non-success response into the API-call error: the bounded error body, the
// retry hint of a 429, the request id, and the message and code found in the JSON error body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "provider_utils/http/chunk_stream.hpp"

namespace qelvo::http {

// The longest single back-off wait of the attempt loop (see retry.hpp), and so the longest retry
// hint an error keeps: a longer hint changes no wait, and an absurd one ("retry_after": 2**63)
// would reach callers as a count they cannot use.
inline constexpr std::int64_t kMaxBackoffWaitMs = 60000;

// A server's retry hint as errors hold it: no more than kMaxBackoffWaitMs.
constexpr std::uint64_t clamp_retry_hint(std::uint64_t ms) noexcept {
  return ms < static_cast<std::uint64_t>(kMaxBackoffWaitMs)
             ? ms
             : static_cast<std::uint64_t>(kMaxBackoffWaitMs);
}

// A response's header pairs as they arrived.
using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// Where a provider's JSON error body keeps its message and its code: object keys from the top of
// the document. Each adapter owns one constant and passes it beside every request.
struct ErrorKeyPaths {
  std::span<const std::string_view> message_path;
  std::span<const std::string_view> code_path;  // may be empty
  // For errors that two key paths cannot describe (a code in a header, alternative member
  // names): called after the paths were followed, with the body's JSON value (null when the body
  // is no JSON) and the response headers, it corrects the message and the code.
  void (*read)(core::ApiCallError& error, const json::Value* body,
               const ResponseHeaders& headers) = nullptr;
};

namespace detail {
inline constexpr std::string_view kErrorMessage[] = {"error", "message"};
inline constexpr std::string_view kErrorType[] = {"error", "type"};
}  // namespace detail

// Where a body without "error"."message" keeps its message, as OpenAI-compatible services write
// it: a string "error", else a string "message" at the top ({"message", "type", "code"}).
void read_message_elsewhere(core::ApiCallError& error, const json::Value* body,
                            const ResponseHeaders& headers);

// The shapes the adapters use. OpenAI and every OpenAI-compatible endpoint, Azure, xAI, Anthropic
// (also on AWS): {"error":{"message","type"}}, with the message read from the other places
// compatible services put it when it is not there.
inline constexpr ErrorKeyPaths kErrorMessageTypePaths{detail::kErrorMessage, detail::kErrorType,
                                                      &read_message_elsewhere};

// The most of a failed response's body that is held.
inline constexpr std::size_t kErrorBodyLimit = 65536;

// True for 408, 409, 429 and every status of 500 or above.
bool is_retryable_status(std::uint16_t status) noexcept;

// True for the error types and codes a provider names a failure by that a later try may mend,
// the ones it sends with those statuses: overloaded, rate limited, a server error
// ("overloaded_error", "rate_limit_error", "api_error", "server_error", "rate_limit_exceeded",
// Google's "UNAVAILABLE", ...). For an error reported without a status of its own: in a successful
// answer, or in an event of a stream.
bool is_retryable_error_type(std::string_view type) noexcept;

// A header value is used as text only when every byte is a tab or lies in 0x20-0x7E.
bool is_usable_header_value(std::string_view value) noexcept;

// The first value of a header (name compared without regard to case) when it is usable as text.
std::optional<std::string_view> usable_header(const ResponseHeaders& headers,
                                              std::string_view name);

// Collects an error body chunk by chunk: keeps the first 65536 bytes and a little more, counts
// the rest.
class ErrorBodyReader {
 public:
  void append(std::string_view chunk);
  // The kept bytes as UTF-8 (invalid sequences replaced); when that is longer than 65536 bytes,
  // its URLs masked (encoding::redact_urls_and_cut), then cut to 65536 bytes at a character
  // boundary and followed by "…(truncated, full error body N bytes)".
  std::string finish() &&;

 private:
  std::string kept_;
  std::uint64_t total_ = 0;
};

// Reads `body` to its end through an ErrorBodyReader. A failure of the stream ends the read
// silently with what was kept so far. Never fails.
core::Task<std::string> read_error_body(ChunkStream& body);

// The retry hint of a 429 response in milliseconds (negative values are the caller's to drop):
// "retry-after-ms" as a decimal number; else "retry-after" as seconds or as an HTTP-date.
// Arguments are the usable header values, or std::nullopt.
std::optional<std::int64_t> retry_after_from_headers(std::optional<std::string_view> retry_after_ms,
                                                     std::optional<std::string_view> retry_after,
                                                     std::chrono::system_clock::time_point now);

// The request id and retry hint of a non-success response, from its headers (names compared
// without regard to case, first value of a name).
struct ResponseHints {
  std::optional<std::string> request_id;
  std::optional<std::uint64_t> retry_after_ms;  // only for status 429, never negative, clamped
};
ResponseHints response_hints(std::uint16_t status, const ResponseHeaders& headers,
                             std::chrono::system_clock::time_point now);

// The API-call error of a non-success response: message and provider code from `paths` when the
// body is JSON and they lead to strings, else the whole body as the message; then the paths' own
// reader, when they have one. `request_id` and `retry_after_ms` are left for the caller (see
// `with_hints`).
core::CoreError api_error_from_response(std::uint16_t status, std::string_view body,
                                        const ErrorKeyPaths& paths,
                                        const ResponseHeaders& headers = {});

// Stores the hints into an API-call error; other kinds are returned unchanged.
core::CoreError with_hints(core::CoreError error, ResponseHints hints);

}  // namespace qelvo::http
