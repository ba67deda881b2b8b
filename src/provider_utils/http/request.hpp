#pragma once
// The request description every adapter builds, and its translation into a wire request.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/recording/recorder.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "provider_utils/http/curl_client.hpp"
#include "provider_utils/http/exchange.hpp"

namespace qelvo::http {

// A token of RFC 9110: letters, digits and !#$%&'*+-.^_`|~, at least one.
[[nodiscard]] bool is_valid_header_name(std::string_view name) noexcept;
// Bytes 0x20-0x7E, 0x80-0xFF or TAB only.
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;

// The log target of every transport event.
inline constexpr std::string_view kHttpTarget = "qelvo_provider_utils::http";

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Patch };

// "get", "post", "put", "delete", "patch": the text of log fields and recorded requests.
std::string_view method_name(HttpMethod method) noexcept;
// "GET", "POST", ...: the method on the wire.
std::string_view wire_method(HttpMethod method) noexcept;

struct EmptyBody {};
// The compact text of a request body, written into the spare buffer of long texts when there is
// one.
[[nodiscard]] std::string json_body_text(const json::Value& value);

// Sent as compact JSON text, with Content-Type application/json unless the headers hold one.
// The text is written once, when the body is made: every attempt, log line and record of the
// request reads those very bytes, and the caller keeps its value (no copy of the tree is needed).
struct JsonBody {
  explicit JsonBody(const json::Value& value);
  SharedBytes text;
  // The value the text was written from, so that its owner can tell the text is its own; only
  // compared, never read (it may be gone by then).
  const json::Value* written_from = nullptr;
};
// Sent as it is, with a Content-Type of `content_type` after the request's own headers.
struct RawBody {
  SharedBytes bytes;
  std::string content_type;
  // The JSON value `bytes` were written from, where they are its compact text (a signed body
  // must be written before its headers): as JsonBody's, only compared.
  const json::Value* written_from = nullptr;
};
using RequestBody = std::variant<EmptyBody, JsonBody, RawBody>;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // absolute, query included, as the adapter built it
  HeaderList headers;
  RequestBody body;
  std::optional<core::AbortSignal> abort_signal;  // copies share the signal
  std::optional<std::string> call_id;             // carried for the adapters; unread here
  std::optional<core::RecordingContext> recording;
};

// The wire request of one attempt: header names checked and lower-cased, one line per name where
// a repeat would be ambiguous (see request.cpp), the body serialised. `timeout` bounds the attempt
// in place of the client's own bound when set. Fails with InvalidArgument "invalid header name:
// {}" or "invalid header value for {}: {}" (the value masked for sensitive names).
core::Result<WireRequest> build_client_request(
    const HttpRequest& request, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Bytes of the body as sent: the compact JSON text, the raw bytes, or 0.
std::uint64_t request_body_size(const HttpRequest& request);

// The body as sent (compact JSON text or raw bytes), or std::nullopt without a body; a view of
// the request's own bytes.
std::optional<std::string_view> request_body_text(const RequestBody& body);
std::optional<std::string_view> request_body_text(const HttpRequest& request);

// What the exchange records borrow of a request.
RequestView request_view(const HttpRequest& request);

// What a reply's record is made from, as the transport holds it: the first bytes of a body read
// whole (as many as its record can keep, before text conversion) and whether the body was longer.
struct CapturedReply {
  std::string head;
  bool longer = false;
};
[[nodiscard]] CapturedReply capture_reply(std::string_view body);

// What the record of an exchange keeps of its request, taken from a request that is not sent
// again: its URL, headers and body move, its recording context stays.
struct SentRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HeaderList headers;
  RequestBody body;
};
[[nodiscard]] SentRequest take_sent_request(HttpRequest& request);

// Reports, under `recording` and the number `attempt` its record gives the attempt, the exchange
// of an attempt that got its response head: the request as sent, `status`, the response headers as
// received (in the order their record keeps) and, for a body read whole, what was captured of it. A
// streamed body is still open, so its exchange is not final. The call hands over what it holds; the
// recorder masks, converts and cuts (at the recorded limit, flagged) off the call's path.
void record_response_exchange(const core::RecordingContext& recording, SentRequest request,
                              std::uint32_t attempt, std::uint16_t status, HeaderList headers,
                              std::optional<CapturedReply> body, std::uint64_t latency_ms,
                              bool finalized);

// The URL without its query (the parser's serialisation), or the text before the first "?" when
// it does not parse. Never fails.
std::string url_for_log(std::string_view url);
// The URL's host (IPv6 in brackets), without port, or "unknown".
std::string host_for_log(std::string_view url);

// The kind text of an error: "api_call", "json_parse", ... "other".
std::string_view core_error_kind(const core::CoreError& error) noexcept;

// Whole milliseconds of a monotonic interval, truncated.
inline std::uint64_t whole_ms(std::chrono::steady_clock::duration d) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace qelvo::http
