#pragma once

// A bounded multi-producer channel with one consumer in mind (several work,
// each item reaching one of them). Copies of a Channel are handles to one
// queue.
//
// Unlike Asio's channels, close() keeps what is buffered: the receiver drains
// every item sent before the close and only then sees the end. A full channel
// stalls its senders, so a reader that stops reading holds the producer back
// without losing anything. The receiver side signals "gone" by closing too:
// senders then get false and stop.
//
// A thread blocked in receive_blocking / receive_all_blocking is woken at once for the first item
// and for a full batch; otherwise once the sending handler returns (when its task next suspends),
// so a producer that emits many items in one go costs the reader one wake-up, not one per item.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/task.hpp"
#include "core/async/wait_queue.hpp"
#include "core/runtime/call_context.hpp"
#include "core/runtime/detail/reader_wake.hpp"
#include "core/runtime/runtime.hpp"

namespace qelvo::core {

template <class T>
class Channel {
 public:
  // A capacity of zero is taken as one: a send must be able to complete
  // without a receiver waiting at that moment.
  explicit Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  // Waits while the channel is full; false (and the value dropped) once the
  // channel is closed. Cancelling a waiting send leaves the queue untouched.
  Task<bool> send(T value) {
    auto state = state_;
    for (;;) {
      bool pushed = false;
      bool wake_later = false;
      {
        std::lock_guard lock(state->mutex);
        if (state->closed) co_return false;
        if (state->items.size() < state->capacity) {
          pushed = true;
          wake_later = state->push(std::move(value));
        }
      }
      if (pushed) {
        if (wake_later) state->wake_at_handler_end();
        co_return true;
      }
      co_await detail::park(state, state->mutex, state->senders, [s = state.get()] {
        return s->closed || s->items.size() < s->capacity;
      });
    }
  }

  // The next item; nullopt once the channel is closed and drained.
  Task<std::optional<T>> receive() {
    auto state = state_;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty()) co_return state->pop();
        if (state->closed) co_return std::nullopt;
      }
      co_await detail::park(state, state->mutex, state->receivers,
                            [s = state.get()] { return s->closed || !s->items.empty(); });
    }
  }

  // For threads outside the runtime (a Python thread with the interpreter lock
  // released): the same as send/receive, calling `poll` on this thread every
  // `every` while waiting (see PollHook). Throw std::logic_error on a worker.
  bool send_blocking(T value, const PollHook& poll = {},
                     std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    detail::ensure_off_runtime("Channel::send_blocking");
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    detail::wait_blocking(lock, s.space_cv, poll, every,
                          [&] { return s.closed || s.items.size() < s.capacity; });
    if (s.closed) return false;
    const bool wake_later = s.push(std::move(value));
    lock.unlock();
    if (wake_later) s.wake_at_handler_end();
    return true;
  }

  std::optional<T> receive_blocking(
      const PollHook& poll = {}, std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    detail::ensure_off_runtime("Channel::receive_blocking");
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.wait_for_items(lock, poll, every);
    if (!s.items.empty()) return s.pop();
    return std::nullopt;
  }

  // Moves every buffered item to the end of `out`, waiting as receive_blocking does while there
  // is none; false once the channel is closed and drained.
  bool receive_all_blocking(std::deque<T>& out, const PollHook& poll = {},
                            std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    detail::ensure_off_runtime("Channel::receive_all_blocking");
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.wait_for_items(lock, poll, every);
    return s.take_all(out);
  }

  // The next item if one is buffered, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    return state_->pop();
  }

  // No further sends succeed; buffered items stay for the receiver. Idempotent.
  void close() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->senders.wake_all();
    state_->receivers.wake_all();
    state_->space_cv.notify_all();
    state_->items_cv.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  struct State : std::enable_shared_from_this<State> {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    // Items a blocked reader has not been woken for yet reach this many: wake it now.
    static constexpr std::size_t wake_batch = 32;

    // Under the mutex. True when a blocked reader is to be woken once the sending handler
    // returns: the caller asks for that with wake_at_handler_end after releasing the mutex
    // (outside a handler the wake-up runs at once, and takes the mutex).
    bool push(T value) {
      items.push_back(std::move(value));
      receivers.wake_all();
      if (blocked_readers == 0) return false;
      if (!woke_once || items.size() >= wake_batch) {
        woke_once = true;
        items_cv.notify_one();
        return false;
      }
      if (wake_pending) return false;
      wake_pending = true;
      return true;
    }

    void wake_at_handler_end() {
      at_handler_end([self = this->shared_from_this()] {
        {
          std::lock_guard lock(self->mutex);
          self->wake_pending = false;
        }
        self->items_cv.notify_one();
      });
    }

    // Moves every item to the end of `out`; false when there is none (closed and drained).
    bool take_all(std::deque<T>& out) {
      if (items.empty()) return false;
      if (out.empty()) {
        out.swap(items);
      } else {
        std::move(items.begin(), items.end(), std::back_inserter(out));
        items.clear();
      }
      senders.wake_all();
      space_cv.notify_all();
      return true;
    }

    void wait_for_items(std::unique_lock<std::mutex>& lock, const PollHook& poll,
                        std::chrono::milliseconds every) {
      ++blocked_readers;
      detail::wait_blocking(lock, items_cv, poll, every,
                            [this] { return closed || !items.empty(); });
      --blocked_readers;
    }
    T pop() {
      T value = std::move(items.front());
      items.pop_front();
      senders.wake_all();
      space_cv.notify_one();
      return value;
    }

    const std::size_t capacity;
    std::mutex mutex;  // per-object lock: one stream's
    std::deque<T> items;
    bool closed = false;
    detail::WaitQueue senders;    // coroutines waiting for space
    detail::WaitQueue receivers;  // coroutines waiting for an item
    std::condition_variable space_cv;
    std::condition_variable items_cv;
    std::size_t blocked_readers = 0;  // threads in wait_for_items
    bool woke_once = false;           // the first item has woken a reader
    bool wake_pending = false;        // a wake-up waits for the sending handler's end
  };

  std::shared_ptr<State> state_;
};

}  // namespace qelvo::core
