#pragma once
// The in-memory recorder: a bounded first-in, first-out store of the most recent finished calls,
// with counts of what it had to throw away. A reporting call only hands its event over; the
// events are applied in the order they came, off the calls' path, and every read or flush first
// applies all that came before it, so it sees exactly what applying them at once would have made.
// Calls in progress are bounded too (twice the capacity): when that room runs out, the oldest are
// forced into the store unfinished.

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

namespace qelvo::core {

class RingRecorder final : public EventRecorder {
 public:
  // `capacity` must be at least 1 (std::invalid_argument otherwise).
  explicit RingRecorder(std::size_t capacity);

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
  // Most records of a ring are pushed out unread, so a record's input, identity and outcome are
  // built when a snapshot first needs them.
  using Held = HeldRecording;

  void apply(CallEvent event);
  Held& in_progress_entry(std::string_view call_id);
  void push_record(Held held);
  void compact_order();

  const std::size_t capacity_;
  const std::size_t max_in_progress_;
  mutable std::mutex mutex_;
  std::deque<std::string> order_;     // call ids in the order first seen, pruned lazily
  mutable std::deque<Held> records_;  // mutable: a snapshot builds what it reads
  CallIdMap<Held> in_progress_;
  std::uint64_t dropped_ = 0;
  std::uint64_t evicted_ = 0;
  BackgroundQueue<CallEvent> queue_;  // last: it goes first, while what it applies to exists
};

inline constexpr std::size_t kDefaultRingCapacity = 2048;

[[nodiscard]] std::shared_ptr<RingRecorder> new_ring_recorder(std::size_t capacity);
[[nodiscard]] std::shared_ptr<RingRecorder> default_ring_recorder();

}  // namespace qelvo::core
