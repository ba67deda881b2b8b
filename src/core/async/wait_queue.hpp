#pragma once

// Parking of coroutines on state guarded by its owner's std::mutex: the
// building block of the abort signal, the channel and the async mutex.
//
// A parked operation is completed by posting its handler to the handler's own
// executor, never inline, so the owner may wake waiters while holding its lock
// and from any thread. A parked operation is cancellable: cancellation removes
// it from the queue and completes it with operation_aborted, and whichever of
// wake and cancel takes the entry out of the queue first completes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/async/task.hpp"

namespace qelvo::core::detail {

class WaitQueue {
 public:
  using Completion = std::move_only_function<void(boost::system::error_code)>;

  // All members are called with the owner's mutex held.
  std::uint64_t add(Completion completion) {
    const std::uint64_t id = next_id_++;
    entries_.emplace_back(id, std::move(completion));
    return id;
  }

  // Takes the entry out; false when it was already woken or cancelled.
  bool remove(std::uint64_t id, Completion& out) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == id) {
        out = std::move(it->second);
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Completes every parked operation with success; each re-checks the state.
  void wake_all() {
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& [id, completion] : entries)
      completion(boost::system::error_code{});
  }

  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, Completion>> entries_;
};

// Removes a parked operation when its cancellation slot fires.
struct CancelHandler {
  std::shared_ptr<void> keep;
  std::mutex* mutex;
  WaitQueue* queue;
  std::uint64_t id;

  CancelHandler(std::shared_ptr<void> k, std::mutex* m, WaitQueue* q, std::uint64_t i)
      : keep(std::move(k)), mutex(m), queue(q), id(i) {}

  // Any kind of cancellation may be honoured: a parked operation has had no
  // effect yet.
  void operator()(boost::asio::cancellation_type_t) {
    // Completing may resume the coroutine elsewhere, which clears its slot and
    // destroys this handler: work on locals only.
    const std::shared_ptr<void> state = keep;
    WaitQueue::Completion completion;
    {
      std::lock_guard lock(*mutex);
      if (!queue->remove(id, completion)) return;  // already woken
    }
    completion(boost::asio::error::operation_aborted);
  }
};

// Parks until woken through `queue`, unless `ready()` (evaluated under `mutex`)
// already holds, in which case it completes at once. `keep` owns the memory of
// `mutex` and `queue`; a cancellation handler may outlive the operation and
// holds it. Completes with operation_aborted when cancelled.
template <class Ready, class CompletionToken>
auto async_park(std::shared_ptr<void> keep, std::mutex& mutex, WaitQueue& queue, Ready ready,
                CompletionToken&& token) {
  auto initiation = [keep = std::move(keep), &mutex, &queue,
                     ready = std::move(ready)](auto handler) mutable {
    // Once the completion may run, the coroutine can resume on another thread
    // and destroy this function object with its captures: from here on only
    // locals are touched, and the state is held by a local handle.
    const std::shared_ptr<void> state = keep;
    std::mutex* const m = &mutex;
    WaitQueue* const q = &queue;

    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    // Tracked work: a context must not run out of work while an operation is parked.
    auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
    WaitQueue::Completion completion = [handler = std::move(handler),
                                        executor](boost::system::error_code ec) mutable {
      boost::asio::post(executor,
                        [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };

    bool complete_now = false;
    {
      std::lock_guard lock(*m);
      complete_now = ready();
      if (!complete_now) {
        const std::uint64_t id = q->add(std::move(completion));
        if (slot.is_connected()) {
          // Installed under the lock: a wake on another thread cannot resume
          // the coroutine (which owns the slot) before the slot is set up.
          slot.template emplace<CancelHandler>(state, m, q, id);
        }
      }
    }
    if (complete_now) completion(boost::system::error_code{});
  };
  return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
      std::move(initiation), token);
}

// The coroutine form; throws boost::system::system_error when cancelled.
template <class Ready>
Task<void> park(std::shared_ptr<void> keep, std::mutex& mutex, WaitQueue& queue, Ready ready) {
  return async_park(std::move(keep), mutex, queue, std::move(ready), boost::asio::use_awaitable);
}

}  // namespace qelvo::core::detail
