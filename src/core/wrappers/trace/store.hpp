#pragma once
// The bounded store of a traced model: the records of its finished calls (a ring of at most `cap`)
// and a prefix index over their block hashes that answers "how long a prefix of this request did
// the same scope send recently". One lock guards everything; every operation holds it throughout.
// The work a traced call hands over (`defer`) runs in order off the call's path, and every read
// (visit, export, clear, the test seams) first runs what was handed over before it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/runtime/background_queue.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/wrappers/trace/fingerprint.hpp"
#include "core/wrappers/trace/record.hpp"

namespace qelvo::core {

class TraceStore;

// Where the cache-probe layer hands its records.
class HistorySource {
 public:
  using Job = std::move_only_function<void()>;

  virtual ~HistorySource() = default;
  virtual void record(TraceRecord record) = 0;
  virtual void flush() {}
  // Runs `job` (which evaluates a finished call and records it) in the order handed over; by
  // default at once.
  virtual void defer(Job job) { job(); }
  // The store behind this source, for the layer's history lookups; nullptr for other sources.
  virtual TraceStore* as_trace_store() noexcept { return nullptr; }
};

struct PrefixMatch {
  std::optional<std::string> session_id;
  std::uint64_t sent_at_mono_ms = 0;
  std::uint64_t prev_len_bytes = 0;
  std::uint64_t lcp_bytes = 0;
  std::uint32_t lcp_blocks = 0;
};

struct PrefixLookup {
  std::optional<PrefixMatch> match;
  bool expired = false;  // without a match: a fitting candidate was too old
};

// Guarded across fork(): its deferred work runs on a thread of its own and the calls of any thread
// record into it, so a child would otherwise find its locks taken.
class TraceStore final : public HistorySource, ForkGuarded {
 public:
  // Both bounds must be greater than 0.
  TraceStore(std::uint64_t cap, std::uint64_t per_scope_cap);
  ~TraceStore() override;
  TraceStore(const TraceStore&) = delete;
  TraceStore& operator=(const TraceStore&) = delete;

  void record(TraceRecord record) override;
  void flush() override { deferred_.settle(); }
  void defer(Job job) override { deferred_.hand_over(std::move(job)); }
  TraceStore* as_trace_store() noexcept override { return this; }

  // The lookups of the deferred jobs: they read the store as it stands, without running the jobs.
  [[nodiscard]] PrefixLookup lookup_prefix(std::uint64_t scope, const std::vector<Hash128>& blocks,
                                           std::uint64_t block_size, std::uint64_t now_mono_ms,
                                           std::uint64_t max_age_ms);
  [[nodiscard]] std::uint64_t scope_entry_count(std::uint64_t scope) const;
  void clear();
  // Appends one JSON line per record, oldest first.
  void export_jsonl(std::string& out) const;

  // Read access under the lock, for the statistics: the records oldest first and the call ids
  // of each session in recording order.
  void visit(const std::function<
             void(const std::deque<TraceRecord>& records,
                  const std::unordered_map<std::string, std::vector<std::string>>& sessions)>&
                 reader) const;

  // Test seams: the number of postings and of those made stale since the last rebuild.
  [[nodiscard]] std::uint64_t stale_postings() const;
  [[nodiscard]] std::uint64_t posting_count() const;

 private:
  struct Entry {
    std::vector<Hash128> blocks;
    std::optional<std::string> session_id;
    std::uint64_t scope = 0;
    std::uint64_t len_bytes = 0;
    std::uint64_t sent_at_mono_ms = 0;
  };
  struct Slot {
    std::optional<Entry> entry;
    std::uint32_t generation = 0;
  };
  struct Posting {
    std::uint32_t slot;
    std::uint32_t generation;
    std::uint32_t position;
    // Over this posting and those before it in its list that are first blocks: the most blocks
    // and the latest send time of their entries. A lookup walking the list newest first stops
    // where nothing older can beat what it found.
    std::uint32_t most_blocks_before;
    std::uint64_t latest_sent_before;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const noexcept {
      return static_cast<std::size_t>(mix64(k.first ^ mix64(k.second)));
    }
  };
  using PostingMap =
      std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Posting>, KeyHash>;

  void lock_for_fork() override;
  void unlock_in_parent() override;
  void unlock_in_child() override;

  void reset_index();
  void forget_scope_entry(std::uint32_t slot_index);
  void add_postings(std::uint32_t slot_index);
  void compaction_check();

  mutable std::mutex mutex_;  // per-object lock: guarded across fork() with the store
  std::uint64_t cap_;
  std::uint64_t per_scope_cap_;
  std::vector<Slot> slots_;
  PostingMap postings_;
  // The live entries of each scope, oldest first (by send time, then slot): a full scope gives up
  // the first one, found without a walk over the ring.
  std::unordered_map<std::uint64_t, std::set<std::pair<std::uint64_t, std::uint32_t>>>
      scope_entries_;
  std::uint64_t cursor_ = 0;
  std::uint64_t stale_postings_ = 0;
  std::uint64_t total_postings_ = 0;
  std::deque<TraceRecord> records_;
  std::unordered_map<std::string, std::vector<std::string>> sessions_;
  // Last: it goes first, while the store its jobs use still exists.
  BackgroundQueue<Job> deferred_{[](std::vector<Job>& jobs) {
    for (Job& job : jobs)
      job();
  }};
};

inline constexpr std::uint64_t kDefaultTraceCap = 2048;
inline constexpr std::uint64_t kDefaultTracePerScopeCap = 512;

[[nodiscard]] std::shared_ptr<TraceStore> default_trace_store();

}  // namespace qelvo::core
