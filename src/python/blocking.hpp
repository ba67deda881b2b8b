// The one way a Python thread waits for the runtime. The interpreter lock is released for the
// whole wait so that other Python threads run; about every 100 ms the lock is taken back briefly
// to run pending signal handlers, and a KeyboardInterrupt (or any exception a handler raises)
// fires the call's abort signal, so the call ends quickly and the exception reaches the caller.
//
// At interpreter exit CPython ends a daemon thread that takes the lock back with a forced unwind;
// the wait lets it pass untouched and marks the thread, so that nothing on its way out touches
// Python objects or takes the lock again, and nothing resumes the work of its loop.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/types/abort_signal.hpp"
#include "provider_utils/logging/line_queue.hpp"
#include "python/guard.hpp"

namespace qelvo::python {

namespace detail {

// PyEval_RestoreThread, marking the thread as ending when the interpreter ends it instead.
inline void retake_lock(PyThreadState* saved) {
  try {
    PyEval_RestoreThread(saved);
  } catch (abi::__forced_unwind&) {
    mark_thread_ending();
    core::detail::cut_own_loop();  // what waits on the thread's loop may refer to its stack
    throw;
  }
}

// Runs `wait(poll)` with the interpreter lock released; `poll` takes the lock back briefly to run
// signal handlers. When a handler raises, `on_interrupt` runs (on this thread, lock released) and
// the result is nullopt with the Python exception set; otherwise the wait's own result. Must be
// called with the interpreter lock held.
template <class Wait, class OnInterrupt>
auto wait_without_lock(Wait wait, OnInterrupt on_interrupt)
    -> std::optional<decltype(wait(std::declval<const core::PollHook&>()))> {
  // A signal that came since the last look is acted on before any wait: between waits that each
  // end before the first poll (a stream read by list(), whose items come faster than the poll
  // interval) no bytecode runs to notice it, and it would otherwise wait for the end of the call.
  if (PyErr_CheckSignals() != 0) {
    PyThreadState* released = PyEval_SaveThread();
    on_interrupt();
    retake_lock(released);
    return std::nullopt;
  }
  bool interrupted = false;
  PyThreadState* saved = PyEval_SaveThread();
  const core::PollHook poll = [&]() -> bool {
    retake_lock(saved);
    const bool raised = PyErr_CheckSignals() != 0;
    saved = PyEval_SaveThread();
    if (!raised) return true;
    interrupted = true;
    on_interrupt();
    return false;
  };
  std::optional<decltype(wait(poll))> result;
  try {
    result.emplace(wait(poll));
    // The call's log lines go out before the caller's own next output (the writer of the lines
    // never waits for standard error; this thread, holding no lock, may).
    logging::settle_stderr();
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending and does not hold the lock
  } catch (...) {
    retake_lock(saved);
    throw;
  }
  retake_lock(saved);
  if (interrupted) return std::nullopt;
  return result;
}

}  // namespace detail

// Runs a call's task to completion. A signal handler that raises fires `abort`, and the task is
// raced against it, so that even a task that never looks at the signal is cancelled at once; the
// result is then nullopt with the Python exception set. Every blocking function of the module
// waits through here.
template <class T>
std::optional<core::Result<T>> run_blocking(core::Task<core::Result<T>> task,
                                            const core::AbortSignal& abort) {
  return detail::wait_without_lock(
      [&](const core::PollHook& poll) {
        return core::block_on(core::race_abort(abort, std::move(task)), poll);
      },
      [&] { abort.abort(); });
}

template <class T>
std::optional<core::Result<T>> run_blocking(core::Task<core::Result<T>> task) {
  return run_blocking(std::move(task), core::AbortSignal());
}

// run_blocking for a call whose task `make(abort)` needs nothing of Python: the abort signal and
// the task are made, and freed, with the interpreter lock released, so that the lock is held
// only for what the caller converts before and after. A signal handler that raises before the
// wait begins leaves the task unmade (nothing was sent).
template <class Make>
auto run_blocking_unlocked(Make make) {
  std::optional<core::AbortSignal> abort;
  return detail::wait_without_lock(
      [&](const core::PollHook& poll) {
        abort.emplace();
        auto result = core::block_on(core::race_abort(*abort, make(*abort)), poll);
        abort.reset();
        return result;
      },
      [&] {
        if (abort) abort->abort();
      });
}

// Runs `run()`, which needs nothing of Python, with the interpreter lock released, and gives its
// result. The lock is taken back however `run` ends.
template <class Run>
decltype(auto) without_lock(Run run) {
  PyThreadState* saved = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<decltype(run())>) {
      run();
      detail::retake_lock(saved);
    } else {
      decltype(auto) result = run();
      detail::retake_lock(saved);
      return result;
    }
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending and does not hold the lock
  } catch (...) {
    detail::retake_lock(saved);
    throw;
  }
}

// Runs what is ready on `loop`, without waiting, with the interpreter lock released.
inline void run_ready_without_lock(const core::OwnLoopRef& loop) {
  without_lock([&] { loop.poll(); });
}

// Takes the next item of a channel the same way; a raising signal handler runs `on_interrupt`
// (which must make the channel end, e.g. by closing it) and gives nullopt.
template <class Channel, class OnInterrupt>
auto receive_blocking(Channel& channel, OnInterrupt on_interrupt) {
  return detail::wait_without_lock(
      [&](const core::PollHook& poll) { return channel.receive_blocking(poll); }, on_interrupt);
}

// The same, taking every buffered item at once into `out` (see Channel::receive_all_blocking).
template <class Channel, class Items, class OnInterrupt>
std::optional<bool> receive_all_blocking(Channel& channel, Items& out, OnInterrupt on_interrupt) {
  return detail::wait_without_lock(
      [&](const core::PollHook& poll) { return channel.receive_all_blocking(out, poll); },
      on_interrupt);
}

// The same for a channel fed by a task on `loop`, which this thread runs while it waits (see
// TextChannel::receive_all_running). At the channel's end, what the task left to do as it ended
// (giving its connection back, say) runs at once, not at the start of the thread's next call.
template <class Channel, class Items, class OnInterrupt>
std::optional<bool> receive_all_running(Channel& channel, const core::OwnLoopRef& loop, Items& out,
                                        OnInterrupt on_interrupt) {
  return detail::wait_without_lock(
      [&](const core::PollHook& poll) {
        const bool received = channel.receive_all_running(out, loop, poll);
        if (!received) loop.poll();
        return received;
      },
      on_interrupt);
}

}  // namespace qelvo::python
