/*
 * Starts a group of tasks together on one strand and resumes the awaiting coroutine once the last
 * has completed. Each side runs inside a wrapper that notes its start and keeps its exception, and
 * its completion handler raises a count under a mutex. The awaiting coroutine parks in a wait
 * queue until that count equals the number of tasks. Cancellation travels the other way, through
 * the strand to each side's signal, and never ends the wait by itself.
 */
#include "core/runtime/join.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/wait_queue.hpp"

namespace qelvo::core {
namespace {

// The same start-up discipline as the races (see race.cpp): a side is cancelled only once it has
// started, and its entry point never throws because of a cancellation.
struct JoinState {
  JoinState(boost::asio::any_io_executor ex, std::size_t n)
      : strand(boost::asio::make_strand(ex)),
        signals(n),
        started(n, false),
        cancel_requested(n, false),
        errors(n) {}

  boost::asio::strand<boost::asio::any_io_executor> strand;

  // Strand-only.
  std::vector<boost::asio::cancellation_signal> signals;
  // vector<bool> packs its flags into shared words, so even writes for different sides would
  // collide off the strand.
  std::vector<bool> started;
  std::vector<bool> cancel_requested;

  // Each written once by its own side before it reports finished.
  std::vector<std::exception_ptr> errors;

  // Guards `finished` and `waiter`, which the awaiting coroutine reaches from outside the strand.
  std::mutex mutex;  // per-object lock: one join's
  std::size_t finished = 0;
  detail::WaitQueue waiter;
};

void request_cancel(JoinState& st, std::size_t side) {
  if (st.started[side]) {
    st.signals[side].emit(boost::asio::cancellation_type::terminal);
  } else {
    st.cancel_requested[side] = true;
  }
}

Task<void> run_side(std::shared_ptr<JoinState> st, std::size_t side, Task<void> body) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  st->started[side] = true;
  // The body never starts and no error is stored, so join_all does not report this side as failed.
  if (st->cancel_requested[side]) co_return;
  co_await boost::asio::this_coro::throw_if_cancelled(true);
  try {
    co_await std::move(body);
  } catch (...) {
    st->errors[side] = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(false);
}

struct ForwardCancel {
  std::shared_ptr<JoinState> st;
  void operator()(boost::asio::cancellation_type_t) {
    // The cancellation may arrive on another thread, while the flags and signals belong to the
    // strand.
    boost::asio::dispatch(st->strand, [st = st] {
      for (std::size_t i = 0; i < st->signals.size(); ++i)
        request_cancel(*st, i);
    });
  }
};

template <class CompletionToken>
auto async_wait_all(std::shared_ptr<JoinState> st, CompletionToken&& token) {
  auto initiation = [st = std::move(st)](auto handler) {
    const std::shared_ptr<JoinState> state = st;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
    // Posting keeps the coroutine from resuming inside wake_all, which is called with the mutex
    // held.
    detail::WaitQueue::Completion completion = [handler = std::move(handler),
                                                executor](boost::system::error_code) mutable {
      boost::asio::post(executor,
                        [handler = std::move(handler)]() mutable { std::move(handler)(); });
    };
    bool complete_now = false;
    {
      std::lock_guard lock(state->mutex);
      // Checked under the lock that guards the increment, so the last side cannot finish between
      // this check and the add and leave the wait without a wake-up.
      complete_now = state->finished == state->signals.size();
      if (!complete_now) {
        state->waiter.add(std::move(completion));
        // Installed before the lock is released: after that the last side may wake the coroutine,
        // which could then be using its slot elsewhere.
        if (slot.is_connected()) slot.template emplace<ForwardCancel>(ForwardCancel{state});
      }
    }
    if (complete_now) completion({});
  };
  return boost::asio::async_initiate<CompletionToken, void()>(std::move(initiation), token);
}

}  // namespace

Task<void> join_all(std::vector<Task<void>> tasks) {
  if (tasks.empty()) co_return;
  auto st = std::make_shared<JoinState>(co_await boost::asio::this_coro::executor, tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    boost::asio::co_spawn(
        st->strand, run_side(st, i, std::move(tasks[i])),
        boost::asio::bind_cancellation_slot(st->signals[i].slot(), [st](std::exception_ptr) {
          std::lock_guard lock(st->mutex);
          // With three tasks, the handler that raises the count from 2 to 3 wakes the waiter.
          if (++st->finished == st->signals.size()) st->waiter.wake_all();
        }));
  }
  // As in the races: a cancellation that came before this wait goes to the sides, and the wait
  // lasts until they have unwound instead of throwing at once and leaving them running.
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    ForwardCancel{st}(boost::asio::cancellation_type::terminal);
  co_await async_wait_all(st, boost::asio::use_awaitable);
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
  // No lock is needed: every side stored its error before its count was added under the mutex. If
  // tasks 2 and 0 both fail, task 0's exception is thrown, even when task 2 failed earlier.
  for (const std::exception_ptr& error : st->errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace qelvo::core
