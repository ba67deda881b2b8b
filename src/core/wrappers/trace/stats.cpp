/*
 * Condenses a trace store into two read-only results: statistics rows per provider and model, and
 * the prefix chain of one session. Both run inside the store's visit, which finishes deferred work
 * and then holds the lock while the callback runs, so a callback must not call back into the
 * store's locking methods. The statistics are summed in one pass under that lock; rates and
 * percentiles follow from the sums after it is released.
 */
#include "core/wrappers/trace/stats.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/json/read.hpp"
#include "core/types/option_keys.hpp"

namespace qelvo::core {
namespace {

bool matches(const TraceRecord& r, const TraceFilter& f) {
  if (f.provider && r.provider != *f.provider) return false;
  if (f.model && r.model != *f.model) return false;
  // The test for a missing session comes first, since the comparison dereferences it.
  if (f.session_id && (!r.session_id || *r.session_id != *f.session_id)) return false;
  // The bound is inclusive: a record sent exactly at since_unix_ms passes.
  if (f.since_unix_ms && r.sent_at_unix_ms < *f.since_unix_ms) return false;
  return true;
}

// The sample at round((n - 1) * q), halves away from zero, within the list.
std::uint64_t percentile(const std::vector<std::uint64_t>& sorted, double q) {
  // The list must be sorted and hold at least one sample: with n = 0 the unsigned n - 1 would
  // wrap.
  const auto n = sorted.size();
  // For 4 samples, q = 0.5 gives 1.5, rounded to index 2, and q = 0.95 gives 2.85, rounded to
  // index 3.
  auto index = static_cast<std::size_t>(std::llround(static_cast<double>(n - 1) * q));
  return sorted[std::min(index, n - 1)];
}

// A row being summed, with the inputs that have no field in the row and are needed once all
// records are seen.
struct Group {
  TraceStats row;
  std::vector<std::uint64_t> ttft;
  std::uint64_t upper_tokens = 0;
};

}  // namespace

json::Expected<TraceFilter> read_trace_filter(std::string_view text) {
  // Has to exist before the parse, because the warnings read below are the ones gathered while it
  // runs.
  CallerRecordKeys keys;
  json::Expected<TraceFilter> filter = json::from_text<TraceFilter>(text);
  if (!filter) return filter;
  // A key the filter does not know would place no condition, and the statistics of every record
  // would pass for the filtered ones: refused, with the key meant where one is near.
  std::string unknown;
  for (const Warning& warning : keys.warnings()) {
    if (!unknown.empty()) unknown += "; ";
    unknown += warning.text();
  }
  if (!unknown.empty()) return std::unexpected(json::custom(std::move(unknown)));
  return filter;
}

std::vector<TraceStats> aggregate_trace_stats(const TraceStore& store, const TraceFilter& filter) {
  // The ordered map over the pair is what puts the rows in provider, then model order.
  std::map<std::pair<std::string, std::string>, Group> groups;
  store.visit([&](const auto& records, const auto&) {
    for (const TraceRecord& r : records) {
      if (!matches(r, filter)) continue;
      auto [it, fresh] = groups.try_emplace({r.provider, r.model});
      Group& g = it->second;
      if (fresh) {
        g.row.provider = r.provider;
        g.row.model = r.model;
      }
      ++g.row.requests;
      // A missing count adds 0 while the request itself still counts.
      g.row.input_tokens_total += r.usage.input_total.value_or(0);
      g.row.claimed_cache_read_total += r.usage.cache_read.value_or(0);
      g.row.claimed_cache_write_total += r.usage.cache_write.value_or(0);
      // Records without a verdict are in no bucket, so these counts can add up to less than
      // requests.
      if (r.verdict) ++g.row.verdict_counts[std::string(verdict_name(r.verdict->kind))];
      if (r.error) ++g.row.errors;
      if (r.ttft_ms) g.ttft.push_back(*r.ttft_ms);
      if (r.lcp_token_upper) g.upper_tokens += *r.lcp_token_upper;
    }
  });
  std::vector<TraceStats> rows;
  rows.reserve(groups.size());
  for (auto& [key, g] : groups) {
    TraceStats& row = g.row;
    // Without input tokens both rates stay empty instead of dividing by zero. With 300 claimed of
    // 1000 input tokens the reported rate is 0.3.
    if (row.input_tokens_total != 0) {
      const auto input = static_cast<double>(row.input_tokens_total);
      row.reported_hit_rate = static_cast<double>(row.claimed_cache_read_total) / input;
      if (g.upper_tokens != 0) {
        row.client_upper_bound_hit_rate = static_cast<double>(g.upper_tokens) / input;
      }
    }
    if (!g.ttft.empty()) {
      std::sort(g.ttft.begin(), g.ttft.end());
      row.ttft_p50_ms = percentile(g.ttft, 0.5);
      row.ttft_p95_ms = percentile(g.ttft, 0.95);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<SessionChainView> session_chain_view(const TraceStore& store,
                                                   std::string_view session_id) {
  std::optional<SessionChainView> view;
  store.visit([&](const auto& records, const auto& sessions) {
    auto listed = sessions.find(std::string(session_id));
    // Leaves only the callback; view is still empty, which is the answer for an unlisted session.
    if (listed == sessions.end()) return;
    view.emplace();
    view->session_id = std::string(session_id);
    view->record_ids = listed->second;
    std::vector<const TraceRecord*> chain;
    for (const std::string& id : listed->second) {
      auto found = std::find_if(records.begin(), records.end(),
                                [&](const TraceRecord& r) { return r.call_id == id; });
      // An id without a record stays in record_ids but is skipped in the chain, so its neighbours
      // are compared directly. The pointers hold only while visit keeps the lock.
      if (found != records.end()) chain.push_back(&*found);
    }
    std::uint64_t kept = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const TraceRecord& prev = *chain[i - 1];
      const TraceRecord& cur = *chain[i];
      const auto& a = prev.fingerprint.block_hashes;
      const auto& b = cur.fingerprint.block_hashes;
      const std::size_t shorter = std::min(a.size(), b.size());
      std::size_t j = 0;
      while (j < shorter && a[j] == b[j])
        ++j;
      const std::uint64_t block =
          prev.fingerprint.block_size == 0 ? 1 : prev.fingerprint.block_size;
      const std::uint64_t lcp = j * block;
      kept += lcp;
      total += prev.fingerprint.len_bytes;
      // The previous request is not wholly a prefix of this one. With 4 earlier blocks of 100
      // bytes and 3 shared, a break at 300 is noted; a request that only appends to the earlier
      // blocks makes none.
      if (j < a.size()) {
        view->breaks.push_back(
            ChainBreak{cur.call_id, prev.call_id, lcp, false, BreakKind::Unknown});
      }
    }
    // Keeping 300 of 400 bytes gives 0.75. Whole blocks are counted, so 4 shared blocks of 100
    // against a length of 350 would give more than 1, hence the cap. A chain without pairs counts
    // as fully stable.
    view->prefix_stability =
        total == 0 ? 1.0 : std::min(1.0, static_cast<double>(kept) / static_cast<double>(total));
  });
  return view;
}

}  // namespace qelvo::core
