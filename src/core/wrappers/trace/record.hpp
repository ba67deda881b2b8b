/*
 * Plain data that probe_call fills for a finished call and moves into the history source. The
 * Record specialisations at the end map members to JSON keys, and write_trace_record serialises
 * through them. A member added to a struct stays out of the JSON until its specialisation lists
 * it.
 */
#pragma once
// What the cache-probe layer keeps about one finished call of a traced model, and its JSON form
// (one compact object per exported line).

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/wrappers/trace/auditor.hpp"
#include "core/wrappers/trace/fingerprint.hpp"

namespace qelvo::core {

// The reported usage of a call; every count absent when the provider reported none.
struct TraceUsage {
  std::optional<std::uint64_t> input_total;
  std::optional<std::uint64_t> input_no_cache;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> output_total;
  std::optional<std::uint64_t> output_text;
  std::optional<std::uint64_t> output_reasoning;
  std::optional<json::Value> raw;
};

[[nodiscard]] TraceUsage trace_usage_from(const Usage& usage);

struct RequestCacheHints {
  bool requested_write = false;
};

struct TraceRecord {
  std::string provider;
  std::string model;
  // The response id of a successful generate call; stream calls leave it empty.
  std::optional<std::string> request_id;
  std::optional<std::string> session_id;
  // The caller's id, or else one built from process id, monotonic send time and a process-wide
  // counter.
  std::string call_id;
  std::int64_t sent_at_unix_ms = 0;
  // Set only after a prefix match: the smaller of body length and (matched blocks + 1) * 4096,
  // divided by 4 and capped by the reported input total. Two blocks and a 10000-byte body give
  // min(10000, 12288) / 4 = 2500. It is 0 when no total was reported.
  std::optional<std::uint64_t> lcp_token_upper;
  std::optional<std::uint64_t> ttft_ms;
  Fingerprint fingerprint;
  TraceUsage usage;
  // Holds all response headers, not just cache ones, with sensitive values redacted.
  std::optional<HeaderMap> response_cache_headers;
  std::optional<RequestCacheHints> request_cache_hints;
  std::optional<AuditFinding> verdict;
  // Passed through redact_urls_in_text before it is stored.
  std::optional<std::string> error;

  // Never written: the store's bookkeeping.
  std::uint64_t sent_at_mono_ms = 0;
  // Hash of provider, model and base URL, seeded from the process id, so not comparable between
  // processes.
  std::uint64_t scope = 0;
};

// The compact JSON object, appended to `out`.
void write_trace_record(std::string& out, const TraceRecord& record);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::TraceUsage> {
  using U = core::TraceUsage;
  static constexpr std::string_view name = "TraceUsage";
  // Only raw carries omit_if_none; the counts do not.
  static constexpr auto fields = std::tuple{
      field("input_total", &U::input_total),
      field("input_no_cache", &U::input_no_cache),
      field("cache_read", &U::cache_read),
      field("cache_write", &U::cache_write),
      field("output_total", &U::output_total),
      field("output_text", &U::output_text),
      field("output_reasoning", &U::output_reasoning),
      field("raw", &U::raw, omit_if_none),
  };
};

template <>
struct Record<core::RequestCacheHints> {
  static constexpr std::string_view name = "RequestCacheHints";
  static constexpr auto fields =
      std::tuple{field("requested_write", &core::RequestCacheHints::requested_write)};
};

template <>
struct Record<core::TraceRecord> {
  using T = core::TraceRecord;
  static constexpr std::string_view name = "TraceRecord";
  static constexpr auto fields = std::tuple{
      field("provider", &T::provider),
      field("model", &T::model),
      field("request_id", &T::request_id),
      field("session_id", &T::session_id),
      field("call_id", &T::call_id),
      field("sent_at_unix_ms", &T::sent_at_unix_ms),
      field("lcp_token_upper", &T::lcp_token_upper, omit_if_none),
      field("ttft_ms", &T::ttft_ms),
      field("fingerprint", &T::fingerprint),
      field("usage", &T::usage),
      field("response_cache_headers", &T::response_cache_headers, omit_if_none),
      field("request_cache_hints", &T::request_cache_hints, omit_if_none),
      field("verdict", &T::verdict, omit_if_none),
      field("error", &T::error, omit_if_none),
  };
};

}  // namespace qelvo::json
