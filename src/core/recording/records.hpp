#pragma once
// The HTTP part of a call's recording: what each attempt sent and got back. Plain values, copied
// into the recorder; the JSON form (keys in field order) is what the recording file holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"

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
  // True when the body was cut at the recording's size bound, so it ends before the response
  // did; left out of the JSON object otherwise (lines without it are read as not cut).
  std::optional<bool> body_truncated;

  bool operator==(const ResponseRecord&) const = default;
};

// Whether the recorded body ends before the response did: flagged by the transport, or, in lines
// written before the flag existed, a streamed body carrying the marker the capture appends when
// it cuts.
[[nodiscard]] bool body_was_truncated(const ResponseRecord& response) noexcept;

// What the capture of a streamed body appends to the text when it had to cut it.
inline constexpr std::string_view kTruncatedBodyMarker = "\xE2\x80\xA6(truncated)";

// The most of a request or response body that a record keeps.
inline constexpr std::size_t kRecordedBodyLimit = 1048576;

// The body of an answer that was read as an error, shown as the error's texts are: the
// credentials of its URLs and bearer tokens masked, cut again to the recorded limit when the
// masks made it longer (a streamed body's mark of a cut kept at its end).
void mask_error_answer(ResponseRecord& response);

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
  // The answer was read as an error before its streamed body came: the body is masked when it
  // does (mask_error_answer). Not part of the JSON form; set only while the body is awaited.
  bool error_answer_to_come = false;

  bool operator==(const HttpExchange&) const = default;
};

// The JSON forms of the records, compact, keys in field order.
std::string to_json_text(const HttpRecord& record);
std::string to_json_text(const ResponseRecord& record);
std::string to_json_text(const TimingRecord& record);
std::string to_json_text(const HttpExchange& exchange);

}  // namespace qelvo::core

namespace qelvo::json {

namespace detail {
// Header pairs: an array of arrays of exactly two strings, name first.
struct HeaderPairsField {
  static Expected<core::HeaderPairs> read(Input in);
  template <class W>
  static void emit(W& w, const core::HeaderPairs& headers) {
    w.begin_array();
    for (const auto& [name, value] : headers) {
      w.begin_array();
      w.value(std::string_view(name));
      w.value(std::string_view(value));
      w.end_array();
    }
    w.end_array();
  }
};
}  // namespace detail

template <>
struct Record<core::HttpRecord> {
  using R = core::HttpRecord;
  static constexpr std::string_view name = "HttpRecord";
  static constexpr auto fields = std::tuple{
      field("method", &R::method), field("url", &R::url),
      field_with<detail::HeaderPairsField>("headers", &R::headers), field("body", &R::body)};
};

template <>
struct Record<core::ResponseRecord> {
  using R = core::ResponseRecord;
  static constexpr std::string_view name = "ResponseRecord";
  static constexpr auto fields =
      std::tuple{field("status", &R::status),
                 field_with<detail::HeaderPairsField>("headers", &R::headers),
                 field("body", &R::body),
                 field("stream_chunks", &R::stream_chunks),
                 field("ttfb_ms", &R::ttfb_ms, omit_if_none),
                 field("body_truncated", &R::body_truncated, omit_if_none)};
};

template <>
struct Record<core::TimingRecord> {
  using R = core::TimingRecord;
  static constexpr std::string_view name = "TimingRecord";
  static constexpr auto fields =
      std::tuple{field("latency_ms", &R::latency_ms), field("ttfb_ms", &R::ttfb_ms)};
};

template <>
struct Record<core::HttpExchange> {
  using R = core::HttpExchange;
  static constexpr std::string_view name = "HttpExchange";
  // An exchange written without "finalized" counts as finalized.
  static constexpr auto fields =
      std::tuple{field("attempt", &R::attempt),   field("request", &R::request),
                 field("response", &R::response), field("timing", &R::timing),
                 field("error", &R::error),       field("finalized", &R::finalized, defaulted)};
};

}  // namespace qelvo::json
