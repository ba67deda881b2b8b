// Waiting for the runtime from a Python thread. The interpreter lock is released for the whole
// wait so that other Python threads run; about every 100 ms the lock is taken back briefly to run
// pending signal handlers, and a KeyboardInterrupt (or any exception a handler raises) fires the
// call's abort signal, so the call ends quickly and the exception reaches the caller.
#pragma once

#include <Python.h>

#include <optional>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/types/abort_signal.hpp"

namespace qelvo::python {

// Runs `wait(poll)` with the interpreter lock released; `poll` takes the lock back briefly to run
// signal handlers. When a handler raises, `on_interrupt` runs (on this thread, lock released) and
// the result is nullopt with the Python exception set; otherwise the wait's own result. Must be
// called with the interpreter lock held.
template <class Wait, class OnInterrupt>
auto wait_without_lock(Wait wait, OnInterrupt on_interrupt)
    -> std::optional<decltype(wait(std::declval<const core::PollHook&>()))> {
  bool interrupted = false;
  PyThreadState* saved = PyEval_SaveThread();
  const core::PollHook poll = [&]() -> bool {
    PyEval_RestoreThread(saved);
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
  } catch (...) {
    PyEval_RestoreThread(saved);
    throw;
  }
  PyEval_RestoreThread(saved);
  if (interrupted) return std::nullopt;
  return result;
}

// Runs `task` to completion; a signal handler that raises fires `abort`, so the task ends
// quickly, and the result is nullopt with the Python exception set.
template <class T>
std::optional<T> wait_interruptibly(core::Task<T> task, const core::AbortSignal& abort) {
  return wait_without_lock(
      [&](const core::PollHook& poll) { return core::block_on(std::move(task), poll); },
      [&] { abort.abort(); });
}

}  // namespace qelvo::python
