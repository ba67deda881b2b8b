#pragma once
// Read-only views over a trace store: statistics per provider and model under a filter, and the
// prefix chain of one session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "core/wrappers/trace/store.hpp"

namespace qelvo::core {

// Every member is a condition when present; the empty filter matches every record.
struct TraceFilter {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> session_id;  // records without a session never match it
  std::optional<std::int64_t> since_unix_ms;
};

// Exactly one JSON object, white space around it allowed; a key other than the four is refused
// (naming the key meant where one is near), and a value of the wrong type names its key.
[[nodiscard]] json::Expected<TraceFilter> read_trace_filter(std::string_view text);

struct TraceStats {
  std::string provider;
  std::string model;
  std::uint64_t requests = 0;
  std::uint64_t input_tokens_total = 0;
  std::uint64_t claimed_cache_read_total = 0;
  std::uint64_t claimed_cache_write_total = 0;
  std::optional<double> reported_hit_rate;
  std::optional<double> client_upper_bound_hit_rate;
  std::map<std::string, std::uint64_t> verdict_counts;  // ascending byte order
  std::optional<std::uint64_t> ttft_p50_ms;
  std::optional<std::uint64_t> ttft_p95_ms;
  std::uint64_t errors = 0;
};

// One row per (provider, model), ordered by provider and then model.
[[nodiscard]] std::vector<TraceStats> aggregate_trace_stats(const TraceStore& store,
                                                            const TraceFilter& filter);

enum class BreakKind : std::uint8_t { SystemChanged, ToolsChanged, ConversationReset, Unknown };

struct ChainBreak {
  std::string at_record_id;
  std::string prev_record_id;
  std::uint64_t lcp_bytes = 0;
  bool expected_break = false;
  BreakKind kind = BreakKind::Unknown;
};

struct SessionChainView {
  std::string session_id;
  std::vector<std::string> record_ids;
  double prefix_stability = 1.0;
  std::vector<ChainBreak> breaks;
};

// Nothing when the store lists no record for the session.
[[nodiscard]] std::optional<SessionChainView> session_chain_view(const TraceStore& store,
                                                                 std::string_view session_id);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::TraceFilter> {
  using F = core::TraceFilter;
  static constexpr std::string_view name = "TraceFilter";
  static constexpr auto fields = std::tuple{
      field("provider", &F::provider),
      field("model", &F::model),
      field("session_id", &F::session_id),
      field("since_unix_ms", &F::since_unix_ms),
  };
};

template <>
struct Record<core::TraceStats> {
  using S = core::TraceStats;
  static constexpr std::string_view name = "TraceStats";
  static constexpr auto fields = std::tuple{
      field("provider", &S::provider),
      field("model", &S::model),
      field("requests", &S::requests),
      field("input_tokens_total", &S::input_tokens_total),
      field("claimed_cache_read_total", &S::claimed_cache_read_total),
      field("claimed_cache_write_total", &S::claimed_cache_write_total),
      field("reported_hit_rate", &S::reported_hit_rate),
      field("client_upper_bound_hit_rate", &S::client_upper_bound_hit_rate),
      field("verdict_counts", &S::verdict_counts),
      field("ttft_p50_ms", &S::ttft_p50_ms),
      field("ttft_p95_ms", &S::ttft_p95_ms),
      field("errors", &S::errors),
  };
};

template <>
struct Enum<core::BreakKind> {
  static constexpr std::array<std::string_view, 4> names{"SystemChanged", "ToolsChanged",
                                                         "ConversationReset", "Unknown"};
};

template <>
struct Record<core::ChainBreak> {
  using B = core::ChainBreak;
  static constexpr std::string_view name = "ChainBreak";
  static constexpr auto fields = std::tuple{
      field("at_record_id", &B::at_record_id),
      field("prev_record_id", &B::prev_record_id),
      field("lcp_bytes", &B::lcp_bytes),
      field("expected_break", &B::expected_break),
      field("kind", &B::kind),
  };
};

template <>
struct Record<core::SessionChainView> {
  using V = core::SessionChainView;
  static constexpr std::string_view name = "SessionChainView";
  static constexpr auto fields = std::tuple{
      field("session_id", &V::session_id),
      field("record_ids", &V::record_ids),
      field("prefix_stability", &V::prefix_stability),
      field("breaks", &V::breaks),
  };
};

}  // namespace qelvo::json
