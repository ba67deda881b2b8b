/*
 * Keeps recordings of calls in memory, moving each from a map of calls in progress to a bounded
 * store. Submitted events go through queue_, whose batches run apply under mutex_; an event opens
 * or updates its call's entry, and a record that passes the completion test leaves the map as a
 * node. Flush and snapshot settle the queue before locking mutex_, because a batch takes that
 * mutex itself. Entries in the map are also linked from oldest_ to newest_, and new_entry and take
 * keep the two in step.
 */
#include "core/recording/ring_recorder.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "core/recording/clock_text.hpp"

namespace qelvo::core {

// Doubling stops at the largest size_t instead of wrapping round to a small limit.
RingRecorder::RingRecorder(std::size_t capacity)
    : capacity_(capacity),
      max_in_progress_(capacity > std::numeric_limits<std::size_t>::max() / 2
                           ? std::numeric_limits<std::size_t>::max()
                           : capacity * 2),
      queue_([this](std::vector<CallEvent>& batch) {
        std::lock_guard lock(mutex_);
        for (CallEvent& event : batch)
          apply(std::move(event));
      }) {
  // Nothing is reserved up front: a huge capacity costs memory only as records arrive.
  if (capacity == 0) throw std::invalid_argument("RingRecorder capacity must be > 0");
  guard_across_fork(ForkRank::Recorders, *this);
}

RingRecorder::~RingRecorder() {
  unguard_across_fork(*this);
}

// The queue's locks first: a batch runs holding them and takes the ring's.
void RingRecorder::lock_for_fork() {
  queue_.lock_for_fork();
  mutex_.lock();
}

void RingRecorder::unlock_in_parent() {
  mutex_.unlock();
  queue_.unlock_after_fork(false);
}

void RingRecorder::unlock_in_child() {
  mutex_.unlock();
  queue_.unlock_after_fork(true);
}

void RingRecorder::push_record(Node node) {
  if (records_.size() >= capacity_) {
    records_.pop_front();
    ++dropped_;
  }
  records_.push_back(std::move(node));
}

// Unlinks the entry, moving oldest_ or newest_ when it stood at an end, then extracts its node.
// The iterator must not be used to walk the map afterwards.
RingRecorder::Node RingRecorder::take(EntryMap::iterator it) {
  Entry& entry = it->second;
  (entry.older != nullptr ? entry.older->newer : oldest_) = entry.newer;
  (entry.newer != nullptr ? entry.newer->older : newest_) = entry.older;
  entry.older = entry.newer = nullptr;
  return in_progress_.extract(it);
}

// With a capacity of 2 the limit is 4, so a fifth call first forces the oldest out. Links and id
// are plain addresses, so they rely on entries staying put while others come and go.
RingRecorder::EntryMap::iterator RingRecorder::new_entry(const EventCallId& call_id) {
  while (in_progress_.size() >= max_in_progress_ && oldest_ != nullptr) {
    Node forced = take(in_progress_.find(oldest_->id->view()));
    mark_forced_out(forced.mapped().held.record);
    ++evicted_;
    push_record(std::move(forced));
  }
  auto it = in_progress_
                .try_emplace(call_id, Entry{HeldRecording{new_unstamped_recording(), {}},
                                            std::chrono::system_clock::now()})
                .first;
  Entry& entry = it->second;
  entry.id = &it->first;
  entry.older = newest_;
  (newest_ != nullptr ? newest_->newer : oldest_) = &entry;
  newest_ = &entry;
  return it;
}

void RingRecorder::submit(CallEvent event) {
  queue_.hand_over(std::move(event));
}

void RingRecorder::apply(CallEvent event) {
  auto it = in_progress_.find(event.call_id.view());
  if (it == in_progress_.end()) {
    // An event for an unknown call that cannot open a record is ignored, such as a late one for a
    // record already handed on.
    if (!opens_record(event.body)) return;
    it = new_entry(event.call_id);
  }
  HeldRecording& held = it->second.held;
  // This recorder runs no completion test after a session tag.
  if (!apply_call_event(held.record, std::move(event.body), false, &held.unbuilt)) return;
  if (!passes_completion_test(held.record)) return;
  mark_complete(held.record);
  push_record(take(it));
}

void RingRecorder::flush() {
  queue_.settle();
  std::lock_guard lock(mutex_);
  for (auto it = in_progress_.begin(); it != in_progress_.end();) {
    if (!passes_completion_test(it->second.held.record)) {
      ++it;
      continue;
    }
    mark_complete(it->second.held.record);
    // Found before take, which extracts the node that the current iterator points to.
    auto next = std::next(it);
    push_record(take(it));
    it = next;
  }
}

std::expected<void, RecorderError> RingRecorder::try_flush() {
  flush();
  return {};
}

RingRecorder::Snapshot RingRecorder::snapshot() const {
  queue_.settle();
  std::lock_guard lock(mutex_);
  Snapshot out{{}, dropped_, evicted_, in_progress_.size()};
  out.records.reserve(records_.size());
  for (Node& node : records_) {
    Entry& entry = node.mapped();
    Recording& record = entry.held.record;
    // An empty recorded_at marks a record not yet stamped, so later snapshots keep the first
    // stamp.
    if (record.recorded_at.empty()) {
      record.call_id = node.key().view();
      record.recorded_at = utc_timestamp_text(entry.created);
    }
    build_unbuilt(record, entry.held.unbuilt);
    out.records.push_back(record);
  }
  return out;
}

std::shared_ptr<RingRecorder> new_ring_recorder(std::size_t capacity) {
  return std::make_shared<RingRecorder>(capacity);
}

std::shared_ptr<RingRecorder> default_ring_recorder() {
  return new_ring_recorder(kDefaultRingCapacity);
}

}  // namespace qelvo::core
