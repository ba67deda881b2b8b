#pragma once

// The process-wide runtime: one io_context run by a pool of worker threads
// (one per call running at once, up to one per CPU, at least two allowed),
// created on first use and never destroyed, so
// that work still running while the interpreter exits never meets a destroyed
// context. Python threads enter it through `block_on` or by draining channels
// that tasks on the runtime feed. A forked child starts without one: its first
// use builds a runtime of its own (the parent's workers do not exist there).

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "core/runtime/task.hpp"

namespace boost::asio {
class io_context;
}

namespace qelvo::core {

boost::asio::io_context& runtime_context();
boost::asio::any_io_executor runtime_executor();

// Counts the runtimes built in this process (1 for the first; a forked child's
// own runtime gets the next number). Objects bound to the runtime's executor
// compare it to know whether they still belong to the runtime in use.
std::uint64_t runtime_generation() noexcept;

// True on the runtime's own worker threads, where blocking waits would starve
// (or deadlock) the very tasks they wait for.
bool on_runtime_thread() noexcept;

// Starts a task detached on the runtime. An exception escaping it is a
// programming fault: it is reported on standard error and never terminates.
void spawn(Task<void> task);

// The hook a blocking wait calls on the waiting thread every `every` while the
// task is still running. Returning false reports that the caller has reacted
// (typically: fired the call's AbortSignal on Ctrl-C); the hook is then not
// called again and the wait goes on until the task finishes, which an aborted
// task does quickly. The hook must not throw.
using PollHook = std::function<bool()>;

namespace detail {
// Runs `task` on the runtime and waits on this thread; rethrows what escaped
// the task. Throws std::logic_error when called on a runtime worker thread.
void block_on_void(Task<void> task, const PollHook& poll, std::chrono::milliseconds every);
// Throws std::logic_error naming `what` when called on a runtime worker thread.
void ensure_off_runtime(const char* what);
}  // namespace detail

// Runs `task` on the runtime from a thread that is not one of its workers and
// waits for its result, without holding anything the task needs: the Python
// binding calls it with the interpreter lock released, and re-takes the lock
// only inside `poll`. Calling it from a worker thread is a programming fault
// and throws std::logic_error instead of deadlocking.
template <class T>
T block_on(Task<T> task, PollHook poll = {},
           std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
  if constexpr (std::is_void_v<T>) {
    detail::block_on_void(std::move(task), poll, every);
  } else {
    std::optional<T> out;
    auto store = [](Task<T> t, std::optional<T>& o) -> Task<void> {
      o.emplace(co_await std::move(t));
    };
    detail::block_on_void(store(std::move(task), out), poll, every);
    return std::move(*out);
  }
}

}  // namespace qelvo::core
