#pragma once
// The in-memory recorder: a bounded first-in, first-out store of the most recent finished calls,
// with counts of what it had to throw away. A reporting call only hands its event over; the
// events are applied in the order they came, off the calls' path, and every read or flush first
// applies all that came before it, so it sees exactly what applying them at once would have made.
// Calls in progress are bounded too (twice the capacity): when that room runs out, the oldest are
// forced into the store unfinished.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/recording/event_recorder.hpp"
#include "core/runtime/background_queue.hpp"
#include "core/runtime/fork_guard.hpp"

namespace qelvo::core {

class RingRecorder final : public EventRecorder, private ForkGuarded {
 public:
  // `capacity` must be at least 1 (std::invalid_argument otherwise).
  explicit RingRecorder(std::size_t capacity);
  ~RingRecorder() override;
  RingRecorder(const RingRecorder&) = delete;
  RingRecorder& operator=(const RingRecorder&) = delete;

  void flush() override;
  std::expected<void, RecorderError> try_flush() override;

  struct Snapshot {
    std::vector<Recording> records;  // oldest first
    std::uint64_t dropped = 0;       // finished records pushed out by newer ones
    std::uint64_t evicted = 0;       // calls forced out while in progress
    std::size_t in_progress = 0;
  };
  [[nodiscard]] Snapshot snapshot() const;
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 protected:
  void submit(CallEvent event) override;

 private:
  // A call in progress. Most records of a ring are pushed out unread, so a record's input,
  // identity and outcome are built, and its id and creation time written in, when a snapshot
  // first reads it. The calls in progress are linked in the order first seen, oldest first, so
  // that the oldest is found when their room runs out.
  struct Entry {
    HeldRecording held;
    std::chrono::system_clock::time_point created;
    Entry* older = nullptr;
    Entry* newer = nullptr;
    const EventCallId* id = nullptr;  // the map's key of this entry
  };
  using EntryMap = InPlaceCallIdMap<Entry>;
  // A finished record stays in the node the map made for it: handing it on moves no record and
  // allocates nothing.
  using Node = EntryMap::node_type;

  void apply(CallEvent event);
  // Opens the call's entry, forcing the oldest calls out while their room is full.
  EntryMap::iterator new_entry(const EventCallId& call_id);
  // Takes the call out of the map and of the order.
  Node take(EntryMap::iterator it);
  void push_record(Node node);

  void lock_for_fork() override;
  void unlock_in_parent() override;
  void unlock_in_child() override;

  const std::size_t capacity_;
  const std::size_t max_in_progress_;
  mutable std::mutex mutex_;          // per-object lock: guarded across fork() with the recorder
  mutable std::deque<Node> records_;  // mutable: a snapshot builds what it reads
  EntryMap in_progress_;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  std::uint64_t dropped_ = 0;
  std::uint64_t evicted_ = 0;
  BackgroundQueue<CallEvent> queue_;  // last: it goes first, while what it applies to exists
};

inline constexpr std::size_t kDefaultRingCapacity = 2048;

[[nodiscard]] std::shared_ptr<RingRecorder> new_ring_recorder(std::size_t capacity);
[[nodiscard]] std::shared_ptr<RingRecorder> default_ring_recorder();

}  // namespace qelvo::core
