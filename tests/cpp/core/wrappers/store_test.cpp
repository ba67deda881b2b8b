/*
 * Checks a bounded trace store: records enter through record, directly or from a job given to
 * defer, and are observed through lookup_prefix, export_jsonl and visit. The tests cover what an
 * eviction takes out of the ring, the prefix index and the session lists, and one compares lookups
 * with a plain walk over random entries. The last three fork while threads of the parent use the
 * store, and have the child record and export.
 */
#include "core/wrappers/trace/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "testing/fork_child.hpp"
#include "trace_records.hpp"

namespace qelvo::core::testing {
namespace {

// Scans the exported text instead of parsing it; 11 is the length of the searched key with its
// colon and opening quote. An id containing a quote would be cut short, so the tests use plain
// ids.
std::vector<std::string> exported_ids(const TraceStore& store) {
  std::string out;
  store.export_jsonl(out);
  std::vector<std::string> ids;
  // The assignment in the condition moves to the next match and ends the loop at npos; stepping
  // past the key in the body keeps the same match from being found again.
  for (std::size_t at = 0; (at = out.find("\"call_id\":\"", at)) != std::string::npos;) {
    at += 11;
    ids.push_back(out.substr(at, out.find('"', at) - at));
  }
  return ids;
}

TEST(TraceStore, RingDropsTheOldestRecordAndReusesSlots) {
  // Record i carries the single block 10 + i, so the lookups of 10 and 13 below ask for the
  // dropped c0 and the newest c3.
  TraceStore store(3, 3);
  for (int i = 0; i < 4; ++i)
    store.record(trace_record("c" + std::to_string(i), 1, blocks({10u + i})));
  EXPECT_EQ(exported_ids(store), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(store.scope_entry_count(1), 3u);
  // c0's slot was overwritten: its first block is no longer found.
  EXPECT_FALSE(store.lookup_prefix(1, query({10}), 4096, 0, kNoAgeLimit).match);
  EXPECT_TRUE(store.lookup_prefix(1, query({13}), 4096, 0, kNoAgeLimit).match);
}

TEST(TraceStore, PerScopeBoundEvictsTheScopesOldestEntry) {
  TraceStore store(8, 2);
  store.record(trace_record("a", 1, blocks({1}), 50));
  store.record(trace_record("b", 1, blocks({2}), 10));  // the oldest by send time
  store.record(trace_record("x", 2, blocks({9}), 0));
  // The third entry of scope 1 exceeds the bound of 2. The entry sent at 10 goes, although the one
  // sent at 50 was recorded earlier; the entry sent at 0 is older still but counts for scope 2.
  store.record(trace_record("c", 1, blocks({3}), 60));
  EXPECT_EQ(store.scope_entry_count(1), 2u);
  EXPECT_EQ(store.scope_entry_count(2), 1u);
  EXPECT_FALSE(store.lookup_prefix(1, query({2}), 4096, 100, kNoAgeLimit).match);
  EXPECT_TRUE(store.lookup_prefix(1, query({1}), 4096, 100, kNoAgeLimit).match);
  EXPECT_EQ(exported_ids(store).size(), 4u);  // records are bounded by cap only
}

TEST(TraceStore, LookupPicksTheLongestThenNewestMatchOfTheScope) {
  TraceStore store(16, 16);
  store.record(trace_record("short", 1, blocks({1, 2, 9}), 10));
  store.record(trace_record("long-old", 1, blocks({1, 2, 3}), 20));
  store.record(trace_record("long-new", 1, blocks({1, 2, 3, 7}), 30, "s"));
  store.record(trace_record("other-scope", 2, blocks({1, 2, 3, 4}), 40));
  // The records share 2, 3, 3 and 4 blocks with this query. The 4 belongs to another scope, and of
  // the two 3s the send time 30 beats 20.
  PrefixLookup found = store.lookup_prefix(1, query({1, 2, 3, 4}), 4096, 40, kNoAgeLimit);
  ASSERT_TRUE(found.match);
  EXPECT_EQ(found.match->lcp_blocks, 3u);
  EXPECT_EQ(found.match->lcp_bytes, 3u * 4096);
  EXPECT_EQ(found.match->sent_at_mono_ms, 30u);
  EXPECT_EQ(found.match->session_id, "s");
  // This is the length of the whole matched body, four blocks, not of the three shared ones.
  EXPECT_EQ(found.match->prev_len_bytes, 4u * 4096);

  PrefixLookup first_only = store.lookup_prefix(1, query({1, 8}), 4096, 40, kNoAgeLimit);
  ASSERT_TRUE(first_only.match);
  EXPECT_EQ(first_only.match->lcp_blocks, 1u);
  EXPECT_EQ(first_only.match->sent_at_mono_ms, 30u);  // equal lcp: the later one

  EXPECT_FALSE(store.lookup_prefix(3, query({1}), 4096, 40, kNoAgeLimit).match);
  // An empty query has no first block to look under, so it reports no expiry either, even with an
  // age limit of 0 and older entries in the scope.
  PrefixLookup none = store.lookup_prefix(1, {}, 4096, 40, 0);
  EXPECT_FALSE(none.match);
  EXPECT_FALSE(none.expired);
}

// Many entries behind one first block, with shared send times and sends out of order: the lookup
// gives what a plain walk over the entries in recording order gives (the longest prefix, then the
// latest send, then the earliest recorded), and reports expiry the same way.
TEST(TraceStore, LookupAgreesWithAWalkOverEveryEntry) {
  // The test's own copy of one recorded entry, from which the expected answer is worked out.
  struct Sent {
    std::vector<std::uint64_t> blocks;
    std::uint64_t mono;
  };
  // The fixed seed makes the engine give the same numbers on each run, so a failure can be
  // repeated with the same standard library.
  std::mt19937 random(7);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random);
  };
  auto hashes = [](const std::vector<std::uint64_t>& values) {
    std::vector<Hash128> out;
    for (std::uint64_t v : values)
      out.push_back(Hash128{0, v});
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    TraceStore store(256, 256);
    std::vector<Sent> sent;
    // At most 60 entries against bounds of 256: nothing is evicted, so the walk over sent covers
    // what the store holds.
    for (int i = 0, n = static_cast<int>(pick(1, 60)); i < n; ++i) {
      // The ranges are small on purpose of the comparison: with first blocks 1 or 2, later blocks
      // 1 to 3 and send times 0 to 20, long shared prefixes and equal send times come up often.
      Sent s{{pick(1, 2)}, pick(0, 20)};
      for (std::uint64_t extra = pick(0, 4); extra > 0; --extra)
        s.blocks.push_back(pick(1, 3));
      std::vector<std::string> hex;
      for (const Hash128& h : hashes(s.blocks))
        hex.push_back(hash128_hex(h));
      // The call ids are all "c"; the recording index travels as the session id and tells which
      // entry a lookup matched.
      store.record(trace_record("c", 1, std::move(hex), s.mono, std::to_string(i)));
      // The move comes last because the record above is built from s.
      sent.push_back(std::move(s));
    }
    for (int q = 0; q < 20; ++q) {
      std::vector<std::uint64_t> asked{pick(1, 2)};
      for (std::uint64_t extra = pick(0, 5); extra > 0; --extra)
        asked.push_back(pick(1, 3));
      const std::uint64_t now = pick(0, 25);
      // About half of the queries run without an age limit, the others with one of 0 to 10.
      const std::uint64_t max_age = pick(0, 1) ? kNoAgeLimit : pick(0, 10);

      std::optional<std::size_t> want;
      std::uint32_t want_lcp = 0;
      bool want_expired = false;
      for (std::size_t i = 0; i < sent.size(); ++i) {
        // Entries with another first block are no candidates, and they do not count as expired
        // either.
        if (sent[i].blocks.front() != asked.front()) continue;
        // The times are unsigned, so a send time ahead of now must be caught before subtracting:
        // now 5 and sent 8 would wrap to a huge age instead of 0.
        if ((now >= sent[i].mono ? now - sent[i].mono : 0) > max_age) {
          want_expired = true;
          continue;
        }
        std::uint32_t lcp = 0;
        while (lcp < std::min(sent[i].blocks.size(), asked.size()) &&
               sent[i].blocks[lcp] == asked[lcp])
          ++lcp;
        // Both comparisons are strict, so an entry that equals the current best in length and send
        // time does not replace it, and the earliest recorded one stays.
        if (!want || lcp > want_lcp || (lcp == want_lcp && sent[i].mono > sent[*want].mono)) {
          want = i;
          want_lcp = lcp;
        }
      }

      const PrefixLookup got = store.lookup_prefix(1, hashes(asked), 4096, now, max_age);
      // Stops the test before a missing match would be dereferenced below.
      ASSERT_EQ(got.match.has_value(), want.has_value());
      if (want) {
        EXPECT_EQ(got.match->session_id, std::to_string(*want));
        EXPECT_EQ(got.match->lcp_blocks, want_lcp);
        EXPECT_EQ(got.match->sent_at_mono_ms, sent[*want].mono);
        EXPECT_EQ(got.match->prev_len_bytes, 4096 * sent[*want].blocks.size());
        // With a match, expiry is not reported, even if other entries behind the same first block
        // were too old.
        EXPECT_FALSE(got.expired);
      } else {
        EXPECT_EQ(got.expired, want_expired);
      }
    }
  }
}

TEST(TraceStore, AgeLimitIsInclusiveAndReportsExpiry) {
  TraceStore store(4, 4);
  // Sent at 100 with a limit of 50: at 150 the age is exactly 50 and still matches, at 151 it is
  // 51 and has expired.
  store.record(trace_record("a", 1, blocks({1}), 100));
  EXPECT_TRUE(store.lookup_prefix(1, query({1}), 4096, 150, 50).match);
  PrefixLookup old = store.lookup_prefix(1, query({1}), 4096, 151, 50);
  EXPECT_FALSE(old.match);
  EXPECT_TRUE(old.expired);
  // A send time ahead of "now" counts as age 0.
  EXPECT_TRUE(store.lookup_prefix(1, query({1}), 4096, 0, 0).match);
}

TEST(TraceStore, StalePostingsAreCountedAndCompacted) {
  TraceStore store(1, 1);
  store.record(trace_record("a", 1, blocks({1})));
  store.record(trace_record("b", 1, blocks({1})));  // same key, the first posting goes stale
  // Overwriting the only slot leaves the first posting in the index, so both are counted until the
  // lookup below.
  EXPECT_EQ(store.posting_count(), 2u);
  EXPECT_TRUE(store.lookup_prefix(1, query({1}), 4096, 0, kNoAgeLimit).match);
  // 4 x 1 stale > 2 postings: rebuilt at the end of that lookup.
  EXPECT_EQ(store.stale_postings(), 0u);
  EXPECT_EQ(store.posting_count(), 1u);
}

TEST(TraceStore, InvalidHexIsIndexedAsZero) {
  TraceStore store(4, 4);
  // The text is no valid hash, yet the record is kept and can be found under a first block of
  // zero.
  store.record(trace_record("a", 1, {"not hex"}));
  EXPECT_TRUE(store.lookup_prefix(1, query({0}), 4096, 0, kNoAgeLimit).match);
}

TEST(TraceStore, EvictionMaintainsSessionListsAndClearEmptiesEverything) {
  TraceStore store(2, 2);
  // The store holds two records, so c pushes out a, and d further down pushes out b.
  store.record(trace_record("a", 1, blocks({1}), 0, "s"));
  store.record(trace_record("b", 1, blocks({2}), 0, "s"));
  store.record(trace_record("c", 1, blocks({3}), 0, "t"));
  std::vector<std::string> s_ids;
  bool t_known = false;
  // The callback copies out what the test needs, because the sessions are reached only inside the
  // visit.
  store.visit([&](const auto&, const auto& sessions) {
    s_ids = sessions.at("s");
    t_known = sessions.contains("t");
  });
  EXPECT_EQ(s_ids, std::vector<std::string>{"b"});
  EXPECT_TRUE(t_known);
  // This record has no session and evicts b, the last one of "s"; the key itself must then go, not
  // stay behind with an empty list.
  store.record(trace_record("d", 1, blocks({4}), 0));
  // Starts as the wrong answer, so the test would also fail if the callback did not run.
  bool s_known = true;
  store.visit([&](const auto&, const auto& sessions) { s_known = sessions.contains("s"); });
  EXPECT_FALSE(s_known);

  store.clear();
  EXPECT_EQ(store.scope_entry_count(1), 0u);
  std::string out;
  store.export_jsonl(out);
  EXPECT_EQ(out, "");
  // A cleared store must still accept records, and the export must not bring back the old ones.
  store.record(trace_record("e", 1, blocks({5})));
  EXPECT_EQ(exported_ids(store), std::vector<std::string>{"e"});
}

TEST(TraceStore, ZeroBoundsAreAProgrammingFault) {
  EXPECT_THROW(TraceStore(0, 1), std::logic_error);
  EXPECT_THROW(TraceStore(1, 0), std::logic_error);
}

TEST(TraceRecordJson, KeysInOrderWithOmissions) {
  TraceRecord r = trace_record("c", 1, blocks({1}));
  r.sent_at_unix_ms = 5;
  r.usage.input_total = 7;
  std::string out;
  write_trace_record(out, r);
  // Unset values fall into two groups. The ids, ttft_ms and the usage counts are written as null,
  // while lcp_token_upper, response_cache_headers, verdict and error are left out altogether until
  // they are set.
  EXPECT_EQ(out,
            R"({"provider":"p","model":"m","request_id":null,"session_id":null,"call_id":"c",)"
            R"("sent_at_unix_ms":5,"ttft_ms":null,"fingerprint":{"body_hash":"","len_bytes":4096,)"
            R"("block_size":4096,"block_hashes":["00000000000000000000000000000001"],)"
            R"("token_estimate":0},"usage":{"input_total":7,"input_no_cache":null,)"
            R"("cache_read":null,"cache_write":null,"output_total":null,"output_text":null,)"
            R"("output_reasoning":null}})");
  r.lcp_token_upper = 3;
  r.error = "boom";
  r.response_cache_headers = HeaderMap{{"x", "y"}};
  r.verdict = AuditFinding{};
  // Emptied so that the searches below can find text of the second write only.
  out.clear();
  write_trace_record(out, r);
  EXPECT_NE(out.find(R"("sent_at_unix_ms":5,"lcp_token_upper":3,"ttft_ms":null)"),
            std::string::npos);
  // A default finding is written in full, with its zeros and empty lists, and the closing braces
  // pin the error as the last key.
  EXPECT_NE(out.find(R"("response_cache_headers":{"x":"y"},"verdict":{"kind":"Unknown",)"
                     R"("confidence":"Medium","violated":[],"expected_max":0,"claimed":0,)"
                     R"("lcp_bytes":0,"notes":[]},"error":"boom"})"),
            std::string::npos)
      << out;
}

// ---------------------------------------------------------------- a process forked while tracing
// The store's lock and its deferred work's are held across fork(): a child uses the store at once,
// whatever a thread of the parent was doing with it.

using qelvo::testing::child_of_a_held_lock_ends_well;
using qelvo::testing::children_of_busy_threads_ending_well;
using qelvo::testing::kForkSafeAllocator;

// In the child: records one call through the deferred work and finds it in the export.
bool child_records_and_exports(TraceStore& store) {
  // After a fork the child has just the thread that called it, so the parent's background thread
  // cannot run this job. The export must therefore take in work handed over before it. The outcome
  // is returned as a bool because a test failure noted in the child process would not reach the
  // parent.
  store.defer([&store] { store.record(trace_record("child", 1, blocks({7}))); });
  const std::vector<std::string> ids = exported_ids(store);
  return std::ranges::find(ids, "child") != ids.end();
}

TEST(TraceStoreFork, AChildUsesTheStoreAParentThreadWasReading) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  TraceStore store(64, 64);
  store.record(trace_record("parent", 1, blocks({1})));
  // while_held is called from inside the visit, so whatever the helper does at that point meets a
  // store that is being read.
  EXPECT_TRUE(child_of_a_held_lock_ends_well(
      [&](const std::function<void()>& while_held) {
        store.visit([&](const auto&, const auto&) { while_held(); });
      },
      [&] { return child_records_and_exports(store); }));
}

TEST(TraceStoreFork, AChildRunsItsDeferredWorkWhileTheParentsBackgroundThreadRanABatch) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  TraceStore store(64, 64);
  EXPECT_TRUE(child_of_a_held_lock_ends_well(
      [&](const std::function<void()>& while_held) {
        // A job of the background thread's batch; this thread waits for it to have run.
        std::atomic<bool> ran{false};
        store.defer([&] {
          while_held();
          ran = true;
          ran.notify_all();
        });
        // The wait blocks only while the value is still false, so it returns at once if the job
        // ran first.
        ran.wait(false);
      },
      [&] { return child_records_and_exports(store); }));
}

// Eight threads in every operation of the store (hand-overs that the background thread or a
// reader runs, lookups, records, reads) while the parent forks a thousand times.
TEST(TraceStoreFork, ChildrenOfAStoreInUseByEightThreads) {
  if (!kForkSafeAllocator) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  TraceStore store(64, 64);
  constexpr int kForks = 1000;
  const int well = children_of_busy_threads_ending_well(
      8,
      [&](int thread) {
        // Each thread uses its number as its scope, so from its second call on, a lookup can meet
        // entries this same thread recorded, while all of them compete for the 64 slots.
        const auto scope = static_cast<std::uint64_t>(thread);
        std::atomic<bool> ran{false};
        store.defer([&store, &ran, scope] {
          (void)store.lookup_prefix(scope, query({1, 2}), 4096, 0, kNoAgeLimit);
          store.record(trace_record("busy", scope, blocks({1, 2})));
          ran = true;
          ran.notify_one();
        });
        // Of eight threads numbered in a row, two also export, so readers and recorders overlap.
        if (thread % 4 == 0) (void)exported_ids(store);
        ran.wait(false);  // like a traced call, one at a time
      },
      [&] { return child_records_and_exports(store); }, kForks);
  // The count must be exact: a single child that ends badly makes it 999 and fails the test.
  EXPECT_EQ(well, kForks);
}

}  // namespace
}  // namespace qelvo::core::testing
