#include "core/recording/ring_recorder.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace qelvo::core {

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
}

void RingRecorder::push_record(Held held) {
  if (records_.size() >= capacity_) {
    records_.pop_front();
    ++dropped_;
  }
  records_.push_back(std::move(held));
}

// Ids of calls that already left `in_progress` stay in `order_` until they reach its front; one
// call that never finishes would hold all later ids there for good. Dropping them once they
// outnumber the live ones keeps `order_` bounded by the in-progress room.
void RingRecorder::compact_order() {
  if (order_.size() <= 2 * in_progress_.size() + 64) return;
  std::deque<std::string> kept;
  for (std::string& id : order_) {
    if (in_progress_.contains(id)) kept.push_back(std::move(id));
  }
  order_ = std::move(kept);
}

RingRecorder::Held& RingRecorder::in_progress_entry(std::string_view call_id) {
  if (auto it = in_progress_.find(call_id); it != in_progress_.end()) return it->second;
  while (!order_.empty() && !in_progress_.contains(order_.front()))
    order_.pop_front();
  while (in_progress_.size() >= max_in_progress_ && !order_.empty()) {
    std::string oldest = std::move(order_.front());
    order_.pop_front();
    auto it = in_progress_.find(oldest);
    if (it == in_progress_.end()) continue;
    Held forced = std::move(it->second);
    in_progress_.erase(it);
    mark_forced_out(forced.record);
    ++evicted_;
    push_record(std::move(forced));
  }
  compact_order();
  order_.emplace_back(call_id);
  return in_progress_.emplace(std::string(call_id), Held{new_recording(call_id), {}}).first->second;
}

void RingRecorder::submit(CallEvent event) {
  queue_.hand_over(std::move(event));
}

void RingRecorder::apply(CallEvent event) {
  const std::string_view call_id = event.call_id;
  if (!opens_record(event.body) && !in_progress_.contains(call_id)) return;
  Held& held = in_progress_entry(call_id);
  // This recorder runs no completion test after a session tag.
  if (!apply_call_event(held.record, std::move(event.body), false, &held.unbuilt)) return;
  if (!passes_completion_test(held.record)) return;
  auto node = in_progress_.extract(in_progress_.find(call_id));
  mark_complete(node.mapped().record);
  push_record(std::move(node.mapped()));
}

void RingRecorder::flush() {
  queue_.settle();
  std::lock_guard lock(mutex_);
  for (auto it = in_progress_.begin(); it != in_progress_.end();) {
    if (!passes_completion_test(it->second.record)) {
      ++it;
      continue;
    }
    mark_complete(it->second.record);
    push_record(std::move(it->second));
    it = in_progress_.erase(it);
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
  for (Held& held : records_) {
    build_unbuilt(held.record, held.unbuilt);
    out.records.push_back(held.record);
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
