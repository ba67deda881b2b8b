#pragma once

// The process-wide runtime: one io_context run by a pool of worker threads
// (one per spawned task running at once, up to one per CPU, at least two
// allowed), created on first use and never destroyed, so that work still
// running while the interpreter exits never meets a destroyed context. Python
// threads drain channels that tasks on the pool feed, and run their blocking
// calls themselves through `block_on`: each such thread has a loop of its own
// (an io_context only it runs), so a call costs no hand-off between threads and
// calls on different threads share no queue. A forked child starts without
// either: its first use builds a runtime and loops of its own (the parent's
// workers do not exist there).

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/task.hpp"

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

// True on the runtime's own worker threads, and on a thread while it runs a
// handler of its own loop: there blocking waits would starve (or deadlock) the
// very tasks they wait for.
bool on_runtime_thread() noexcept;

// True while this thread runs a handler of its own loop (inside `block_on`).
bool on_own_loop() noexcept;

// Starts a task detached on the runtime. An exception escaping it is a
// programming fault: it is reported on standard error and never terminates.
void spawn(Task<void> task);

// A handle on the loop of the thread that started a task with spawn_here. The loop lives at
// least as long as its handles (when its thread has ended, it is tended until its last handle
// is gone, and then destroyed).
class OwnLoopRef {
 public:
  OwnLoopRef() = default;
  OwnLoopRef(const OwnLoopRef& other) noexcept;
  OwnLoopRef(OwnLoopRef&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
  OwnLoopRef& operator=(OwnLoopRef other) noexcept {
    std::swap(loop_, other.loop_);
    return *this;
  }
  ~OwnLoopRef();

  // Runs one handler of the loop on this thread, waiting until `until` at most, when nobody
  // else runs the loop now; false (nothing run) when somebody does, or when the loop belongs to
  // the parent of this forked process.
  bool run_one_until(std::chrono::steady_clock::time_point until) const;
  // Runs whatever is ready on the loop, without waiting, under the same conditions.
  void poll() const;
  explicit operator bool() const noexcept { return loop_ != nullptr; }

 private:
  friend OwnLoopRef spawn_here(Task<void> task);
  explicit OwnLoopRef(void* loop) noexcept;
  void* loop_ = nullptr;
};

// Starts `task` on the calling thread's own loop (never on a worker) and returns at once. The
// task runs while some thread runs that loop: a reader of what the task sends, through
// OwnLoopRef::run_one_until, a blocking call of the thread, or the worker that tends loops
// whose thread is away. A stream read by one Python thread so costs no hand-off per item.
OwnLoopRef spawn_here(Task<void> task);

// The hook a blocking wait calls on the waiting thread every `every` while the
// task is still running. Returning false reports that the caller has reacted
// (typically: fired the call's AbortSignal on Ctrl-C); the hook is then not
// called again and the wait goes on until the task finishes, which an aborted
// task does quickly. The hook must not throw.
using PollHook = std::function<bool()>;

namespace detail {
// The own loop whose handler this thread is running, as an identity to compare; null when none.
// A loop's handlers never run two at a time: one thread at a time runs it.
const void* running_own_loop() noexcept;
// True when `ex` is an executor of the own loop whose handler this thread is running: work
// bound to it runs one handler at a time, on whichever thread runs that loop.
bool is_running_own_loop(const boost::asio::any_io_executor& ex) noexcept;

// An object bound to the executor of the loop running this handler (a client's connection
// engine for this thread), made by `make` on first use and kept, for `key`, until `owner` has
// expired; the loop destroys what it keeps before itself. Null unless on_own_loop().
std::shared_ptr<void> own_loop_object(
    const void* key, std::weak_ptr<void> owner,
    const std::function<std::shared_ptr<void>(boost::asio::any_io_executor)>& make);

// For a thread that is being ended where it stands (a forced unwind), called before its stack
// goes: nothing on its own loop runs again, and the loop is never destroyed, since what waits
// there may refer to that stack. block_on does it for a call cut off so.
void cut_own_loop() noexcept;

// Runs `task` on this thread's own loop and waits for it there; rethrows what escaped
// the task. Throws std::logic_error when called on a runtime worker thread.
void block_on_void(Task<void> task, const PollHook& poll, std::chrono::milliseconds every);
// Throws std::logic_error naming `what` when called on a runtime worker thread.
void ensure_off_runtime(const char* what);
}  // namespace detail

// Runs `task` from a thread that is not one of the runtime's workers, on that
// thread's own loop, and returns its result, without holding anything the task
// needs: the Python binding calls it with the interpreter lock released, and
// re-takes the lock only inside `poll` (called between handlers). Calling it
// from a worker thread (or a handler) is a programming fault and throws
// std::logic_error instead of deadlocking.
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
