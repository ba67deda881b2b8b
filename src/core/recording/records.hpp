#pragma once
// The HTTP part of a call's recording: what each attempt sent and got back. Plain values, copied
// into the recorder; the JSON form (keys in field order) is what the recording file holds.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qelvo::core {

// Header pairs in order, duplicates kept; written as an array of two-element arrays.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The request of an attempt.
struct HttpRecord {
  std::string method;               // "get", "post", "put", "delete" or "patch"
  std::string url;                  // as sent, query included (sensitive query values masked)
  HeaderPairs headers;              // sensitive values read "[REDACTED]"
  std::optional<std::string> body;  // null when absent

  bool operator==(const HttpRecord&) const = default;
};

// The response of an attempt.
struct ResponseRecord {
  std::uint16_t status = 0;
  HeaderPairs headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> stream_chunks;  // null when absent
  std::optional<std::uint64_t> ttfb_ms;        // left out of the JSON object when absent

  bool operator==(const ResponseRecord&) const = default;
};

// Durations of an attempt, whole milliseconds of the monotonic clock.
struct TimingRecord {
  std::uint64_t latency_ms = 0;
  std::optional<std::uint64_t> ttfb_ms;  // null when absent

  bool operator==(const TimingRecord&) const = default;
};

// One HTTP attempt of a recorded call.
struct HttpExchange {
  std::uint32_t attempt = 0;  // 0 for the first attempt
  HttpRecord request;
  std::optional<ResponseRecord> response;
  TimingRecord timing;
  std::optional<std::string> error;
  bool finalized = true;  // false only for a stream reported at its head and not yet ended

  bool operator==(const HttpExchange&) const = default;
};

// The JSON forms of the records, compact, keys in field order.
std::string to_json_text(const HttpRecord& record);
std::string to_json_text(const ResponseRecord& record);
std::string to_json_text(const TimingRecord& record);
std::string to_json_text(const HttpExchange& exchange);

}  // namespace qelvo::core
