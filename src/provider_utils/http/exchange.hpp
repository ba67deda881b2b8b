#pragma once
// What the transport reports to a recorded call's recorder: snapshots of requests and responses
// (sensitive header values and query values masked, bodies cut to 1 MiB at a character boundary)
// and the three reporting operations. Without a recording context nothing is built or reported.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/recording/recorder.hpp"

namespace qelvo::http {

// The most of a body that a record keeps.
using core::kRecordedBodyLimit;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a snapshot needs of a request, borrowed.
struct RequestView {
  std::string_view method;    // lower-case: "get", "post", "put", "delete", "patch"
  std::string_view url;       // as sent, query included
  const HeaderList& headers;  // the request's own pairs, names as the adapter spelled them
  std::optional<std::string_view> body;  // compact JSON text or raw bytes; std::nullopt: no body
};

// A response header's value as text: the bytes when each is a tab or in 0x20-0x7E, else "".
std::string response_header_text(std::string_view value);

// The response's headers as lower-case name → value text, unmasked; a repeated name keeps its last
// value.
std::unordered_map<std::string, std::string> response_header_map(const HeaderList& headers);

// Same names and order; "[REDACTED]" for the value of every sensitive name.
HeaderList redacted_request_headers(const HeaderList& pairs);
// One pair per header line in order: lower-case name, masked value text.
HeaderList redacted_response_headers(const HeaderList& headers);
// The pairs of a header map, each value masked (in the map's order).
HeaderList redacted_header_map(const std::unordered_map<std::string, std::string>& map);
// The same pairs unmasked, and the masking alone.
HeaderList header_pairs(const std::unordered_map<std::string, std::string>& map);
void mask_sensitive_values(HeaderList& pairs);

// The URL masking of recorded and logged URLs (query credentials, user information).
using core::redact_url_query;

// Bytes as UTF-8 text (invalid sequences replaced), cut to the recorded limit at a character
// boundary. The body of a success response read whole is this text, empty included.
std::string recorded_text(std::string_view bytes);
// The same, but std::nullopt when the text is empty (requests, failed attempts).
std::optional<std::string> recorded_body(std::string_view bytes);

core::HttpRecord snapshot_request(const RequestView& request);
// The response of a failed attempt, its body masked as the error texts are.
core::ResponseRecord snapshot_response(std::uint16_t status, HeaderList headers,
                                       std::string_view body);

// A finalized exchange of a failed attempt (error text present, even when empty); reported only
// with a recording context, under the number `attempt` the call's record gives the attempt.
void record_exchange(const std::optional<core::RecordingContext>& recording,
                     const RequestView& request, std::uint32_t attempt, std::uint64_t latency_ms,
                     std::string error, std::optional<core::ResponseRecord> response);
// Reports an exchange exactly as the caller built it.
void record_final_exchange(const std::optional<core::RecordingContext>& recording,
                           core::HttpExchange exchange);
// No further transport events are awaited for the call.
void finalize_exchanges(const std::optional<core::RecordingContext>& recording);

}  // namespace qelvo::http
