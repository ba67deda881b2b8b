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

// Runs `task` to completion. Returns nullopt when a signal handler raised while waiting: the
// Python exception is then set and the task has been told to stop through `abort`. Must be called
// with the interpreter lock held.
template <class T>
std::optional<T> wait_interruptibly(core::Task<T> task, const core::AbortSignal& abort) {
  bool interrupted = false;
  PyThreadState* saved = PyEval_SaveThread();
  auto poll = [&]() -> bool {
    PyEval_RestoreThread(saved);
    const bool raised = PyErr_CheckSignals() != 0;
    saved = PyEval_SaveThread();
    if (!raised) return true;
    interrupted = true;
    abort.abort();
    return false;
  };
  std::optional<T> result;
  try {
    result.emplace(core::block_on(std::move(task), poll));
  } catch (...) {
    PyEval_RestoreThread(saved);
    throw;
  }
  PyEval_RestoreThread(saved);
  if (interrupted) return std::nullopt;
  return result;
}

}  // namespace qelvo::python
