#include "core/types/abort_signal.hpp"

#include <atomic>
#include <mutex>

#include "core/async/wait_queue.hpp"

namespace qelvo::core {

struct AbortSignal::State {
  std::mutex mutex;  // per-object lock: one call's signal
  // Written only under the mutex; read without it by is_aborted(), which may
  // see a firing late but never one that did not happen.
  std::atomic<bool> fired{false};
  detail::WaitQueue waiters;
};

namespace {

// A free coroutine taking the signal by value, so that the frame owns its
// handle: a member coroutine would only keep `this`.
Task<void> wait_for_abort(std::shared_ptr<AbortSignal::State> state) {
  auto& s = *state;
  co_await detail::park(state, s.mutex, s.waiters,
                        [&s] { return s.fired.load(std::memory_order_relaxed); });
}

}  // namespace

AbortSignal::AbortSignal() : state_(std::make_shared<State>()) {}

void AbortSignal::abort() const noexcept {
  std::lock_guard lock(state_->mutex);
  if (state_->fired.load(std::memory_order_relaxed)) return;
  state_->fired.store(true, std::memory_order_release);
  state_->waiters.wake_all();
}

bool AbortSignal::is_aborted() const noexcept {
  return state_->fired.load(std::memory_order_acquire);
}

Task<void> AbortSignal::aborted() const {
  return wait_for_abort(state_);
}

std::uint64_t AbortSignal::subscribe(std::move_only_function<void()> on_abort) const {
  std::unique_lock lock(state_->mutex);
  if (state_->fired.load(std::memory_order_relaxed)) {
    on_abort();
    return 0;
  }
  // Ids start at 0 in the queue; shifted by one so that 0 can mean "already called".
  return state_->waiters.add([f = std::move(on_abort)](boost::system::error_code ec) mutable {
    if (!ec) f();
  }) + 1;
}

void AbortSignal::unsubscribe(std::uint64_t id) const noexcept {
  if (id == 0) return;
  detail::WaitQueue::Completion gone;
  {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(id - 1, gone);
  }
}

}  // namespace qelvo::core
