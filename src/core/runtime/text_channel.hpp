#pragma once

// A bounded channel of texts from runtime tasks to one thread outside the runtime (a Python
// iterator), which takes every buffered text in one go. A stream of texts may end with one
// item of type `End` (an error), which the reader receives after the texts before it.
//
// The texts of a batch lie end to end in one buffer, written there by the sender, and the buffers
// go back and forth: a receive hands the batch the reader has finished to the senders to fill
// again. A steady stream thus allocates nothing per text, and memory allocated on one thread is
// not freed on the other (such a free takes the allocating thread's arena lock, and the two
// threads end up contending on it).
//
// As in Channel: a full channel (capacity texts buffered) stalls its senders, close() keeps what
// is buffered, a reader that goes away closes the channel, and the reader is woken as
// detail::ReaderWake describes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/task.hpp"
#include "core/async/wait_queue.hpp"
#include "core/runtime/detail/reader_wake.hpp"
#include "core/runtime/runtime.hpp"

namespace qelvo::core {

template <class End>
class TextChannel {
 public:
  class Batch {
   public:
    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view text(std::size_t i) const noexcept {
      const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
      return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    // The item that ended the stream, after every text of this batch.
    std::optional<End>& end() noexcept { return end_; }
    bool empty() const noexcept { return ends_.empty() && !end_; }

   private:
    friend class TextChannel;
    // A buffer once grown for a very large text is not kept for the rest of the stream.
    static constexpr std::size_t kept_capacity = std::size_t{1} << 20;

    void clear() noexcept {
      if (bytes_.capacity() > kept_capacity) std::string().swap(bytes_);
      bytes_.clear();
      ends_.clear();
      end_.reset();
    }
    template <class Write>
    void append(Write& write) {
      const std::size_t before = bytes_.size();
      try {
        write(bytes_);
        ends_.push_back(bytes_.size());
      } catch (...) {
        bytes_.resize(before);
        throw;
      }
    }

    std::string bytes_;
    std::vector<std::size_t> ends_;
    std::optional<End> end_;
  };

  // A capacity of zero is taken as one.
  explicit TextChannel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  // Appends one text, which `write(std::string& out)` appends to `out` (it must not touch what
  // `out` already holds). Without waiting: true when sent, false once closed, nullopt when full.
  // A `write` that throws leaves nothing behind.
  template <class Write>
  std::optional<bool> try_send(Write& write) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    if (state_->filling.size() >= state_->capacity) return std::nullopt;
    state_->filling.append(write);
    state_->note_yield();
    state_->announce(lock);
    return true;
  }

  // True once after a send when a reader runs the sender's loop and waits (receive_all_running):
  // the sender should then suspend, so that the reader gets the texts at once rather than after
  // the rest of a burst; for the first few texts, then for batches that double up to 64.
  bool yield_due() {
    return state_->yield.load(std::memory_order_relaxed) &&
           state_->yield.exchange(false, std::memory_order_relaxed);
  }

  // Suspends the sender once, when yield_due() said so: the reader running its loop takes what is
  // there before the sender goes on.
  static Task<void> yield_to_reader() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }

  // The same, waiting while the channel is full; false once closed. Cancelling a waiting send
  // leaves the channel untouched.
  template <class Write>
  Task<bool> send(Write write) {
    auto state = state_;
    for (;;) {
      if (std::optional<bool> sent = try_send(write)) {
        if (*sent && yield_due()) co_await yield_to_reader();
        co_return *sent;
      }
      co_await detail::park(state, state->mutex, state->senders, [s = state.get()] {
        return s->closed || s->filling.size() < s->capacity;
      });
    }
  }

  // Ends the stream with `end`, after the texts already sent, and closes the channel; it does
  // not wait for space. False (and `end` dropped) when the channel was closed already.
  bool finish(End end) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    state_->filling.end_.emplace(std::move(end));
    state_->close_locked();
    return true;
  }

  // No further sends succeed; what is buffered stays for the reader. Idempotent.
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->close_locked();
  }

  // For the reader's thread (outside the runtime): replaces `out`, whose texts must have been
  // handed out, with everything buffered, waiting while there is nothing and calling `poll` every
  // `every` meanwhile (see PollHook). False once the channel is closed and drained. Throws
  // std::logic_error on a worker.
  bool receive_all_blocking(Batch& out, const PollHook& poll = {},
                            std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    detail::ensure_off_runtime("TextChannel::receive_all_blocking");
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.reader.wait(lock, poll, every, [&] { return s.closed || !s.filling.empty(); });
    return s.take(out);
  }

  // receive_all_blocking for a reader whose texts come from a task on `loop` (see spawn_here):
  // while there is none, this thread runs that loop itself, or, while another thread runs it,
  // waits as receive_all_blocking does.
  bool receive_all_running(Batch& out, const OwnLoopRef& loop, const PollHook& poll = {},
                           std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    detail::ensure_off_runtime("TextChannel::receive_all_running");
    State& s = *state_;
    bool polling = static_cast<bool>(poll);
    const auto interval = std::max(every, std::chrono::milliseconds(1));
    auto next_poll = std::chrono::steady_clock::now() + interval;
    for (;;) {
      {
        std::lock_guard lock(s.mutex);
        if (s.closed || !s.filling.empty()) return s.take(out);
        ++s.running_readers;
      }
      const bool ran = loop.run_one_until(next_poll);
      {
        std::unique_lock lock(s.mutex);
        --s.running_readers;
        if (!ran) {
          // Another thread runs the loop: its sends wake this reader.
          const auto until =
              std::min(next_poll, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
          s.reader.wait_until(lock, until, [&] { return s.closed || !s.filling.empty(); });
        }
      }
      const auto now = std::chrono::steady_clock::now();
      if (now < next_poll) continue;
      if (polling) polling = poll();
      next_poll = now + interval;
    }
  }

 private:
  struct State : std::enable_shared_from_this<State> {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    // Under the mutex held by `lock`, which it releases.
    void announce(std::unique_lock<std::mutex>& lock) {
      const detail::ReaderWake::Action wake = reader.item_added(filling.size());
      lock.unlock();
      reader.act(wake, *this, mutex);
    }
    // Under the mutex: the reader takes everything there is into `out`.
    bool take(Batch& out) {
      if (filling.empty()) return false;
      out.clear();
      std::swap(out, filling);
      reader.taken();
      senders.wake_all();
      return true;
    }

    void note_yield() {
      if (running_readers == 0 || filling.size() < yield_batch) return;
      yield.store(true, std::memory_order_relaxed);
      yield_batch = std::min(yield_batch * 2, kMaxYieldBatch);
    }
    // Small first batches: the first text of a stream reaches the reader a few parts in, not after
    // a dozen of them have been parsed.
    static constexpr std::size_t kFirstYieldBatch = 2;
    static constexpr std::size_t kMaxYieldBatch = 64;

    void close_locked() {
      if (closed) return;
      closed = true;
      senders.wake_all();
      reader.wake_all();
    }

    const std::size_t capacity;
    std::mutex mutex;  // per-object lock: one stream's
    Batch filling;     // what the senders have written since the reader last took a batch
    bool closed = false;
    detail::WaitQueue senders;  // coroutines waiting for space
    detail::ReaderWake reader;
    std::size_t running_readers = 0;  // threads running the senders' loop for texts
    std::size_t yield_batch = kFirstYieldBatch;
    std::atomic<bool> yield{false};  // a sender is to suspend for such a reader
  };

  std::shared_ptr<State> state_;
};

}  // namespace qelvo::core
