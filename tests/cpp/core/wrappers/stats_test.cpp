/*
 * Records hand-made traces and checks what the aggregation, the filter reader and the session
 * chain view make of them. Rows and chains are compared as JSON text, which pins key order, row
 * order and nulls at once; percentiles and the edge cases of stability are read from the fields.
 * The stores are large enough that nothing is evicted, so the expected numbers follow from the
 * records alone.
 */
#include "core/wrappers/trace/stats.hpp"

#include <gtest/gtest.h>

#include "trace_records.hpp"

namespace qelvo::core::testing {
namespace {

// A filter that does not parse fails the test and is replaced by the empty filter, so the
// aggregation still runs.
std::string rows_json(const TraceStore& store, std::string_view filter = "{}") {
  auto f = read_trace_filter(filter);
  EXPECT_TRUE(f) << f.error().to_string();
  return json::to_text(aggregate_trace_stats(store, f ? *f : TraceFilter{}));
}

// A left-out read leaves cache_read empty, and the totals then add nothing for it.
TraceRecord usage_record(std::string provider, std::string model, std::uint64_t input,
                         std::optional<std::uint64_t> read = std::nullopt) {
  TraceRecord r = trace_record("c", 1, {});
  r.provider = std::move(provider);
  r.model = std::move(model);
  r.usage.input_total = input;
  r.usage.cache_read = read;
  return r;
}

TEST(TraceStats, GroupsInByteOrderWithRatesAndCounts) {
  TraceStore store(16, 16);
  store.record(usage_record("b", "a", 100, 50));
  // Together with z2 this makes the a/z row: 20 / 400 = 0.05 reported and 100 / 400 = 0.25 as the
  // client's bound. The 200 input tokens of z2 count in both divisors although it has neither a
  // cache read nor a bound.
  TraceRecord z = usage_record("a", "z", 200, 20);
  z.lcp_token_upper = 100;
  // The verdict is optional and starts empty, so it needs a value before its kind can be set.
  z.verdict = AuditFinding{};
  z.verdict->kind = Verdict::Unknown;
  z.error = "e";
  store.record(z);
  TraceRecord z2 = usage_record("a", "z", 200);
  z2.usage.cache_write = 7;
  z2.verdict = AuditFinding{};
  z2.verdict->kind = Verdict::Trusted;
  store.record(z2);
  // With no input tokens the rate is null instead of a division by zero, while the 9 claimed
  // tokens still enter their total.
  store.record(usage_record("c", "zero", 0, 9));
  // The records went in as b, a, a, c; the rows come out sorted by provider. Row b has no client
  // bound in its one record, so that rate is null rather than 0.
  EXPECT_EQ(rows_json(store),
            R"([{"provider":"a","model":"z","requests":2,"input_tokens_total":400,)"
            R"("claimed_cache_read_total":20,"claimed_cache_write_total":7,)"
            R"("reported_hit_rate":0.05,"client_upper_bound_hit_rate":0.25,)"
            R"("verdict_counts":{"Trusted":1,"Unknown":1},"ttft_p50_ms":null,"ttft_p95_ms":null,)"
            R"("errors":1},)"
            R"({"provider":"b","model":"a","requests":1,"input_tokens_total":100,)"
            R"("claimed_cache_read_total":50,"claimed_cache_write_total":0,)"
            R"("reported_hit_rate":0.5,"client_upper_bound_hit_rate":null,"verdict_counts":{},)"
            R"("ttft_p50_ms":null,"ttft_p95_ms":null,"errors":0},)"
            R"({"provider":"c","model":"zero","requests":1,"input_tokens_total":0,)"
            R"("claimed_cache_read_total":9,"claimed_cache_write_total":0,)"
            R"("reported_hit_rate":null,"client_upper_bound_hit_rate":null,"verdict_counts":{},)"
            R"("ttft_p50_ms":null,"ttft_p95_ms":null,"errors":0}])");
}

TEST(TraceStats, FilterConditions) {
  TraceStore store(16, 16);
  TraceRecord a = usage_record("p", "m", 1);
  // This record is sent at 100 and the other at 99, so a bound of 100 keeps just this one and
  // shows that the bound is inclusive.
  a.sent_at_unix_ms = 100;
  a.session_id = "s";
  store.record(a);
  TraceRecord b = usage_record("p", "n", 1);
  b.sent_at_unix_ms = 99;
  store.record(b);
  EXPECT_EQ(rows_json(store, R"({"session_id":"s"})").find("\"model\":\"n\""), std::string::npos);
  EXPECT_NE(rows_json(store, R"({"since_unix_ms":100})").find("\"requests\":1"), std::string::npos);
  EXPECT_EQ(rows_json(store, R"({"since_unix_ms":101})"), "[]");
  // A negative bound is accepted and excludes neither record, and a null model sets no condition.
  EXPECT_NE(rows_json(store, R"({"since_unix_ms":-5,"provider":"p","model":null})")
                .find("\"model\":\"n\""),
            std::string::npos);
  EXPECT_EQ(rows_json(store, R"({"provider":"q"})"), "[]");
  for (const char* bad : {"", "null", "{} {}", R"({"provider":1})", R"({"model":"a","model":"b"})"})
    EXPECT_FALSE(read_trace_filter(bad)) << bad;
}

TEST(TraceStats, Percentiles) {
  struct Case {
    std::vector<std::uint64_t> samples;
    std::uint64_t p50;
    std::uint64_t p95;
  };
  // The percentiles are samples, not interpolated values: 100 and 200 give a p50 of 200, not 150.
  // The first two rows are out of order, so the aggregation has to sort. Of eleven samples, p50 is
  // the sixth and p95 the last.
  const Case cases[] = {
      {{200, 100}, 200, 200},
      {{30, 10, 20}, 20, 30},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 11},
  };
  for (const Case& c : cases) {
    TraceStore store(16, 16);
    for (std::uint64_t s : c.samples) {
      TraceRecord r = usage_record("p", "m", 1);
      r.ttft_ms = s;
      store.record(r);
    }
    auto rows = aggregate_trace_stats(store, {});
    // One provider and model put the samples in one row; ASSERT stops before rows[0] is read if
    // that fails.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ttft_p50_ms, c.p50);
    EXPECT_EQ(rows[0].ttft_p95_ms, c.p95);
  }
}

TEST(TraceChain, BreaksAndStability) {
  TraceStore store(16, 16);
  store.record(trace_record("r1", 1, blocks({1, 2}), 0, "s"));
  store.record(trace_record("r2", 1, blocks({1, 2, 3}), 0, "s"));  // repeats all: no break
  store.record(trace_record("r3", 1, blocks({1, 9, 9}), 0, "s"));  // keeps one block
  store.record(trace_record("r4", 1, blocks({7}), 0, "s"));        // keeps nothing
  auto view = session_chain_view(store, "s");
  ASSERT_TRUE(view);
  // Stability is a quotient of sums, 12288 / 32768 = 0.375. A mean of the three steps would be (1
  // + 1/3 + 0) / 3, about 0.44.
  EXPECT_EQ(json::to_text(*view), R"({"session_id":"s","record_ids":["r1","r2","r3","r4"],)"
                                  R"("prefix_stability":0.375,"breaks":[)"
                                  R"({"at_record_id":"r3","prev_record_id":"r2","lcp_bytes":4096,)"
                                  R"("expected_break":false,"kind":"Unknown"},)"
                                  R"({"at_record_id":"r4","prev_record_id":"r3","lcp_bytes":0,)"
                                  R"("expected_break":false,"kind":"Unknown"}]})");
  // Kept 8192 + 4096 + 0 of the previous bodies' 8192 + 12288 + 12288 bytes.
  EXPECT_FALSE(session_chain_view(store, "unknown"));

  // One record has no predecessor to compare with, so stability is 1.0 rather than 0 / 0.
  TraceStore single(4, 4);
  single.record(trace_record("only", 1, blocks({1}), 0, "x"));
  EXPECT_EQ(session_chain_view(single, "x")->prefix_stability, 1.0);
  EXPECT_TRUE(session_chain_view(single, "x")->breaks.empty());

  // Whole-block counting may keep more than the previous body's bytes: capped at 1.0.
  TraceStore grow(4, 4);
  TraceRecord first = trace_record("g1", 1, blocks({1}), 0, "g");
  // The body now counts 10 bytes while its one shared block counts 4096, so the uncapped quotient
  // would be 409.6.
  first.fingerprint.len_bytes = 10;
  grow.record(first);
  grow.record(trace_record("g2", 1, blocks({1, 2}), 0, "g"));
  EXPECT_EQ(session_chain_view(grow, "g")->prefix_stability, 1.0);
}

}  // namespace
}  // namespace qelvo::core::testing
