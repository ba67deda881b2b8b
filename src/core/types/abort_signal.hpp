#pragma once

// The cancellation handle of a call or live session. Copies share one state:
// firing any copy fires them all, and every pending `aborted()` wakes up.
// All operations may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/async/task.hpp"

namespace qelvo::core {

class AbortSignal {
 public:
  // A fresh state that has not fired.
  AbortSignal();

  // Sets the fired flag (once, for good) and wakes every waiter; a no-op when
  // the state has already fired.
  void abort() const noexcept;

  bool is_aborted() const noexcept;

  // Completes once the state has fired; at once when it already has. The
  // operation holds its own handle, so it stays valid after this handle is gone.
  // Cancelling it (e.g. as the losing side of a race) just unregisters it.
  Task<void> aborted() const;

  // Calls `on_abort` once, on the thread that fires the state (at once on this thread when it
  // already has), unless `unsubscribe` with the returned id comes first. `on_abort` runs under the
  // state's lock: it must only hand work on (post it), never wait or fire signals. For races that
  // need to hear of the firing without a task of their own waiting for it.
  std::uint64_t subscribe(std::move_only_function<void()> on_abort) const;
  void unsubscribe(std::uint64_t id) const noexcept;

  // True when both handles refer to the same state.
  bool shares_state_with(const AbortSignal& other) const noexcept { return state_ == other.state_; }
  // The shared state's identity, for telling signals apart without holding one.
  const void* state_identity() const noexcept { return state_.get(); }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qelvo::core
