#pragma once

// Races of an operation against its abort signal or a deadline. Both sides
// start together and the first to finish wins without bias; the losing side is
// cancelled through its cancellation slot and the race returns once it has
// unwound, so nothing of it outlives the race. An operation that ignores
// cancellation therefore delays the race until it finishes by itself.
//
// Use these rather than Asio's `||` (experimental::awaitable_operators) or a
// bare parallel_group: in Boost 1.81 those can hang when the loser is
// cancelled before it has started (see race.cpp).

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/system/system_error.hpp>

#include "core/async/task.hpp"
#include "core/runtime/call_context.hpp"
#include "core/runtime/timer.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"

namespace qelvo::core {

namespace detail {

// The outcome of the operation side of a race: its value, or what it threw.
template <class T>
struct RaceSlot {
  std::optional<T> value;
  std::exception_ptr error;

  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
  bool done() const noexcept { return value.has_value() || error != nullptr; }
};

template <class T>
Task<void> run_into(Task<T> task, RaceSlot<T>& slot) {
  try {
    slot.value.emplace(co_await std::move(task));
  } catch (...) {
    slot.error = std::current_exception();
  }
}

// Type-erased races, compiled once. Each returns which side finished first
// (0 = the operation); a side that was cancelled counts as finished.
Task<int> race_against_abort(Task<void> op, AbortSignal signal);
Task<int> race_against_deadline(Task<void> op, SteadyTime deadline, bool& timed_out);

// Thrown when the race itself was cancelled from outside before either side
// produced an outcome.
[[noreturn]] void throw_race_cancelled();

}  // namespace detail

// Runs both tasks at once and returns the index (0 or 1) of the one that
// finished first, after cancelling the other and waiting for it to unwind.
// What the tasks throw is discarded (a cancelled task throws): tasks report
// their outcome through state of the caller's.
Task<int> race_first(Task<void> first, Task<void> second);

// Runs `op` against `signal`. A fired signal wins over a result that is ready
// at the same moment, and a signal that fired before the start means `op` is
// never started. Either way the result is the Aborted error. The signal is
// taken by value: the task is lazy and must not outlive a borrowed handle.
template <class T>
Task<Result<T>> race_abort(AbortSignal signal, Task<Result<T>> op) {
  if (signal.is_aborted()) co_return std::unexpected(CoreError::aborted());
  detail::RaceSlot<Result<T>> slot;
  co_await detail::race_against_abort(detail::run_into(std::move(op), slot), signal);
  if (signal.is_aborted()) co_return std::unexpected(CoreError::aborted());
  if (!slot.done()) detail::throw_race_cancelled();
  co_return slot.take();
}

// race_abort for an operation that ends promptly when cancelled (a transfer, a timer): inside a
// race of the running call on the same signal, which cancels everything the call does when the
// signal fires, it runs without a race of its own (each costs a coroutine and several passes
// through the loop). The result is the same either way.
template <class T>
Task<Result<T>> race_abort_cancellable(AbortSignal signal, Task<Result<T>> op) {
  if (!detail::raced_abort_in_force(signal.state_identity()))
    co_return co_await race_abort(std::move(signal), std::move(op));
  if (signal.is_aborted()) co_return std::unexpected(CoreError::aborted());
  std::optional<Result<T>> result;
  try {
    result.emplace(co_await std::move(op));
  } catch (const boost::system::system_error&) {
    // The enclosing race's cancellation: reported as the race of its own would have.
    if (!signal.is_aborted()) throw;
  }
  if (signal.is_aborted()) co_return std::unexpected(CoreError::aborted());
  co_return std::move(*result);
}

// Runs `op` until `deadline`; when the deadline comes first the result is
// `on_timeout`. A deadline of SteadyTime::max() sets no timer at all; one that has passed
// already means `op` is never started (else a fast operation could beat the timer's first pass
// through the loop, and a zero limit would not always time out).
template <class T>
Task<Result<T>> with_deadline(Task<Result<T>> op, SteadyTime deadline, CoreError on_timeout) {
  if (deadline == SteadyTime::max()) co_return co_await std::move(op);
  if (std::chrono::steady_clock::now() >= deadline)
    co_return std::unexpected(std::move(on_timeout));
  detail::RaceSlot<Result<T>> slot;
  bool timed_out = false;
  const int first = co_await detail::race_against_deadline(detail::run_into(std::move(op), slot),
                                                           deadline, timed_out);
  if (timed_out && (first == 1 || !slot.done())) co_return std::unexpected(std::move(on_timeout));
  if (!slot.done()) detail::throw_race_cancelled();
  co_return slot.take();
}

// with_deadline for a relative limit, saturated (a huge limit sets no timer).
template <class T, class Rep, class Period>
Task<Result<T>> with_timeout(Task<Result<T>> op, std::chrono::duration<Rep, Period> limit,
                             CoreError on_timeout) {
  return with_deadline(std::move(op), deadline_after(limit), std::move(on_timeout));
}

}  // namespace qelvo::core
