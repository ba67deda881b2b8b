#include "core/runtime/race.hpp"

#include <array>
#include <memory>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/async/wait_queue.hpp"
#include "core/runtime/runtime.hpp"

namespace qelvo::core::detail {

namespace {

// Why not Asio's `||` or parallel_group: in Boost 1.81 a co_spawn'ed coroutine
// that is cancelled before its body starts throws out of its own entry point
// (the exception reaches io_context::run and the completion handler is never
// called, so the awaiting side hangs). Here each side is cancelled only once
// it has started and has switched that behaviour off for the entry point, and
// all bookkeeping runs on one strand (or the own loop that runs the race).
struct RaceState {
  explicit RaceState(boost::asio::any_io_executor ex) : serial(serial_executor(std::move(ex))) {}

  // A thread's own loop runs one handler at a time: there the race needs no strand of its own,
  // which would also make every operation of its sides copy the strand onto the heap (an
  // any_io_executor holding a strand is too large for its inline storage).
  // The executor must be the loop's own, not merely one used from a handler of it: a task of the
  // pool resumed there would otherwise run its race's bookkeeping on several threads at once.
  static boost::asio::any_io_executor serial_executor(boost::asio::any_io_executor ex) {
    if (is_running_own_loop(ex)) return ex;
    return boost::asio::make_strand(std::move(ex));
  }

  // Where the bookkeeping and the sides run: a strand, or the own loop itself.
  boost::asio::any_io_executor serial;

  // Only on `serial`.
  std::array<boost::asio::cancellation_signal, 2> signals;
  std::array<bool, 2> started{};
  std::array<bool, 2> cancel_requested{};
  int first = -1;

  // Shared with the awaiting coroutine, which may run elsewhere.
  std::mutex mutex;  // per-object lock: one race's
  int finished = 0;
  WaitQueue waiter;
};

// On `serial`.
void request_cancel(RaceState& st, int side) {
  if (st.started[side]) {
    st.signals[side].emit(boost::asio::cancellation_type::terminal);
  } else {
    st.cancel_requested[side] = true;
  }
}

// On `serial`, when a side's coroutine has completed.
void side_finished(RaceState& st, int side) {
  if (st.first < 0) {
    st.first = side;
    request_cancel(st, 1 - side);
  }
  std::lock_guard lock(st.mutex);
  if (++st.finished == 2) st.waiter.wake_all();
}

Task<void> run_side(std::shared_ptr<RaceState> st, int side, Task<void> body) {
  // The entry point's own awaits (before and after this body) must never
  // throw because of a cancellation.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  st->started[side] = true;
  if (st->cancel_requested[side]) co_return;
  co_await boost::asio::this_coro::throw_if_cancelled(true);
  try {
    co_await std::move(body);
  } catch (...) {
    // A side reports its outcome through its own slot; a cancelled side
    // unwinds with an exception that carries nothing.
  }
  co_await boost::asio::this_coro::throw_if_cancelled(false);
}

// Forwards a cancellation of the awaiting coroutine to both sides.
struct ForwardCancel {
  std::shared_ptr<RaceState> st;
  void operator()(boost::asio::cancellation_type_t) {
    boost::asio::dispatch(st->serial, [st = st] {
      request_cancel(*st, 0);
      request_cancel(*st, 1);
    });
  }
};

// Completes once both sides have finished; never abandons them, so nothing
// of a side outlives the race.
template <class CompletionToken>
auto async_wait_both(std::shared_ptr<RaceState> st, CompletionToken&& token) {
  auto initiation = [st = std::move(st)](auto handler) {
    // Only locals from here on: once the completion may run, the coroutine
    // can resume elsewhere and destroy this function object.
    const std::shared_ptr<RaceState> state = st;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
    WaitQueue::Completion completion = [handler = std::move(handler),
                                        executor](boost::system::error_code) mutable {
      boost::asio::post(executor,
                        [handler = std::move(handler)]() mutable { std::move(handler)(); });
    };
    bool complete_now = false;
    {
      std::lock_guard lock(state->mutex);
      complete_now = state->finished == 2;
      if (!complete_now) {
        state->waiter.add(std::move(completion));
        if (slot.is_connected()) slot.template emplace<ForwardCancel>(ForwardCancel{state});
      }
    }
    if (complete_now) completion({});
  };
  return boost::asio::async_initiate<CompletionToken, void()>(std::move(initiation), token);
}

// Waits for both sides of a race that has started them. A cancellation of the awaiting coroutine
// that came before this wait (it is noted in the coroutine's state and would make the wait throw
// at once, abandoning sides that nobody cancels then) is passed on to the sides instead, and the
// wait lasts until they have unwound: nothing of a race outlives it.
Task<void> await_sides(std::shared_ptr<RaceState> st) {
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    boost::asio::dispatch(st->serial, [st] {
      request_cancel(*st, 0);
      request_cancel(*st, 1);
    });
  }
  co_await async_wait_both(st, boost::asio::use_awaitable);
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
}

Task<int> race(Task<void> first, Task<void> second) {
  auto st = std::make_shared<RaceState>(co_await boost::asio::this_coro::executor);
  std::array<Task<void>, 2> sides{std::move(first), std::move(second)};
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(
        st->serial, run_side(st, i, std::move(sides[i])),
        boost::asio::bind_cancellation_slot(
            st->signals[i].slot(), [st, i](std::exception_ptr) { side_finished(*st, i); }));
  }
  co_await await_sides(st);
  co_return st->first;
}

// A race of one task against an event that is not a task (a signal firing, a timer expiring):
// the event side is a callback, so the success path neither starts a second coroutine nor
// unwinds a cancelled one. Side 1 counts as finished from the start.
std::shared_ptr<RaceState> start_single(boost::asio::any_io_executor ex, Task<void> op) {
  auto st = std::make_shared<RaceState>(std::move(ex));
  st->finished = 1;
  st->started[1] = true;
  boost::asio::co_spawn(
      st->serial, run_side(st, 0, std::move(op)),
      boost::asio::bind_cancellation_slot(st->signals[0].slot(),
                                          [st](std::exception_ptr) { side_finished(*st, 0); }));
  return st;
}

// On `serial`: the event happened; it wins unless the task has already finished.
void event_fired(RaceState& st) {
  if (st.first >= 0) return;
  st.first = 1;
  request_cancel(st, 0);
}

}  // namespace

Task<int> race_against_abort(Task<void> op, AbortSignal signal) {
  // Noted before the task's first handler runs, so that its own races on this signal see it.
  struct Claim {
    const void* state;
    bool held;
    ~Claim() {
      if (held) release_raced_abort(state);
    }
  } claim{signal.state_identity(), claim_raced_abort(signal.state_identity())};
  auto st = start_single(co_await boost::asio::this_coro::executor, std::move(op));
  const std::uint64_t id =
      signal.subscribe([st] { boost::asio::post(st->serial, [st] { event_fired(*st); }); });
  co_await await_sides(st);
  signal.unsubscribe(id);
  co_return st->first;
}

Task<int> race_against_deadline(Task<void> op, SteadyTime deadline, bool& timed_out) {
  auto st = start_single(co_await boost::asio::this_coro::executor, std::move(op));
  auto timer = std::make_shared<boost::asio::steady_timer>(st->serial, deadline);
  // The handler may run after the race has returned (the deadline passing just as the task
  // finished): it touches the shared state only.
  timer->async_wait([st](boost::system::error_code ec) {
    if (!ec) event_fired(*st);  // else cancelled: the task finished first
  });
  co_await await_sides(st);
  // The task has finished: take the timer back on `serial`, where its handler runs.
  boost::asio::post(st->serial, [timer] { timer->cancel(); });
  timed_out = st->first == 1;
  co_return st->first;
}

void throw_race_cancelled() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace qelvo::core::detail

namespace qelvo::core {

Task<int> race_first(Task<void> first, Task<void> second) {
  co_return co_await detail::race(std::move(first), std::move(second));
}

}  // namespace qelvo::core
