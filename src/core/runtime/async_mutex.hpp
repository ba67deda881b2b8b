#pragma once

// A mutex for coroutines: lock() suspends instead of blocking a worker thread,
// so it may be held across co_await. Not fair: woken waiters race for it.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/task.hpp"
#include "core/async/wait_queue.hpp"

namespace qelvo::core {

class AsyncMutex {
  struct State {
    std::mutex mutex;  // per-object lock: one session's coroutines
    bool locked = false;
    detail::WaitQueue waiters;
  };

 public:
  // Owns the lock until destroyed or moved from.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::exchange(other.state_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->locked = false;
      state_->waiters.wake_all();
      state_ = nullptr;
    }
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock() {
    auto state = state_;
    for (;;) {
      if (auto guard = try_lock_state(state)) co_return std::move(*guard);
      co_await detail::park(state, state->mutex, state->waiters,
                            [s = state.get()] { return !s->locked; });
    }
  }

  std::optional<Guard> try_lock() { return try_lock_state(state_); }

 private:
  static std::optional<Guard> try_lock_state(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    if (state->locked) return std::nullopt;
    state->locked = true;
    return Guard(state);
  }

  std::shared_ptr<State> state_;
};

}  // namespace qelvo::core
