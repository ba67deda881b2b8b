#pragma once
// Work that calls hand over so that it is done off their own path. Each queue runs its items in
// the order they were handed over, one batch at a time, on one process-wide background thread, or
// on the thread of a reader that needs them done now (`settle`). Handing over takes a short lock
// and wakes the background thread only when it sleeps: while there is work it looks for more every
// two milliseconds, so a busy caller never pays for waking it.

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qelvo::core {

namespace detail {

// What the background thread sees of a queue.
class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  virtual void run_pending() = 0;
};

// Puts `work` on the background thread's list; it runs `run_pending` once, soon.
void schedule_background(std::shared_ptr<BackgroundWork> work);

}  // namespace detail

template <class T>
class BackgroundQueue {
 public:
  // Called with each batch, in order, never two at once. The items are destroyed after the call
  // returns (one may hold the last share of the queue's owner), never during it.
  using Runner = std::function<void(std::vector<T>& batch)>;

  // When `bound` items wait, the thread that hands over the next one runs them itself: a
  // background thread that falls behind slows the callers instead of holding ever more.
  explicit BackgroundQueue(Runner run, std::size_t bound = 4096)
      : state_(std::make_shared<State>(std::move(run), bound)) {}

  // Waits for a batch that runs now, and drops what was not run yet: nothing runs afterwards.
  // The owner declares its queue last, so that the queue goes first, while what `run` touches
  // still exists.
  ~BackgroundQueue() { state_->close(); }
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  // Taken by reference: an item is moved once, into the queue (a recorder's event is large).
  template <class U = T>
  requires std::constructible_from<T, U&&>
  void hand_over(U&& item) {
    State& s = *state_;
    bool schedule = false;
    bool full = false;
    {
      std::lock_guard lock(s.queue_mutex);
      // The room of a batch already run is reused: growing a fresh list on every batch moves
      // each item again and again, on the caller's thread.
      if (s.pending.capacity() == 0) s.pending.swap(s.spare);
      s.pending.emplace_back(std::forward<U>(item));
      schedule = !s.scheduled;
      s.scheduled = true;
      full = s.pending.size() - s.inherited >= s.bound;
    }
    if (full) {
      s.run_pending();
    } else if (schedule) {
      detail::schedule_background(state_);
    }
  }

  // Runs, on this thread, whatever was handed over before and has not run yet; returns once every
  // item handed over before the call has run.
  void settle() const { state_->run_pending(); }

  // For an owner that keeps its locks across fork(): both locks are taken before, so that no
  // thread holds them at the fork, and let go after it. In the child the queue is no longer on a
  // background thread's list (the parent's is not there): its next item puts it on the child's.
  // What the parent had handed over stays queued, but counts for no bound in the child: a child's
  // first call never runs the parent's backlog (up to the bound's worth) on its own path.
  void lock_for_fork() {
    state_->run_mutex.lock();
    state_->queue_mutex.lock();
  }
  void unlock_after_fork(bool in_child) {
    if (in_child) {
      state_->scheduled = false;
      state_->inherited = state_->pending.size();
    }
    state_->queue_mutex.unlock();
    state_->run_mutex.unlock();
  }

 private:
  struct State final : detail::BackgroundWork {
    State(Runner r, std::size_t b) : run(std::move(r)), bound(b == 0 ? 1 : b) {}

    void run_pending() override {
      std::vector<T> batch;
      {
        std::lock_guard order(run_mutex);
        if (closed) return;
        {
          std::lock_guard lock(queue_mutex);
          batch.swap(pending);
          scheduled = false;
          inherited = 0;
        }
        if (!batch.empty()) run(batch);
      }
      // The items go after the lock: one may hold the last share of the queue's owner.
      batch.clear();
      if (batch.capacity() == 0) return;
      std::lock_guard lock(queue_mutex);
      if (spare.capacity() < batch.capacity()) spare.swap(batch);
    }

    void close() {
      std::vector<T> dropped;
      {
        std::lock_guard order(run_mutex);
        closed = true;
        std::lock_guard lock(queue_mutex);
        dropped.swap(pending);
      }
    }

    const Runner run;
    const std::size_t bound;
    // Held while a batch runs: batches run in order, one at a time.
    std::mutex run_mutex;  // per-object lock: guarded across fork() by the queue's owner
    bool closed = false;
    std::mutex queue_mutex;  // per-object lock: guarded across fork() by the queue's owner
    std::vector<T> pending;
    std::vector<T> spare;       // always empty: the room of the last batch run
    bool scheduled = false;     // on the background thread's list, or about to be
    std::size_t inherited = 0;  // of `pending`, the items a forked child's parent handed over
  };

  std::shared_ptr<State> state_;
};

}  // namespace qelvo::core
