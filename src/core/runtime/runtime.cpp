#include "core/runtime/runtime.hpp"

#include "core/runtime/call_context.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace qelvo::core {

namespace {

thread_local bool t_on_runtime_thread = false;
thread_local const void* t_ambient_span = nullptr;
thread_local detail::CallState* t_call_state = nullptr;
thread_local int t_handler_depth = 0;
thread_local std::vector<std::move_only_function<void()>>* t_end_hooks = nullptr;

void report_escaped(std::exception_ptr error, const char* where) noexcept {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelvo: %s: uncaught exception: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "qelvo: %s: uncaught exception of unknown type\n", where);
  }
}

void worker_main(boost::asio::io_context* context) {
  t_on_runtime_thread = true;
  // A handler that throws is a fault of that handler; the worker survives it.
  for (;;) {
    try {
      context->run();
      return;  // only when the context is stopped, which nothing does
    } catch (...) {
      report_escaped(std::current_exception(), "runtime worker");
    }
  }
}

struct Runtime {
  explicit Runtime(unsigned most)
      : context(static_cast<int>(most)), guard(context.get_executor()), max_workers(most) {}

  boost::asio::io_context context;
  // Keeps run() from returning while there is no work.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;

  // The pool grows with the calls running at once, up to one worker per CPU: a single caller is
  // served by one worker, so its call's handlers never hop between threads, while many callers
  // get the cores they need. Workers are never stopped.
  const unsigned max_workers;
  std::atomic<unsigned> workers{0};
  std::atomic<unsigned> calls{0};
  std::mutex grow_mutex;

  void add_worker() {
    // Workers inherit a mask that blocks asynchronous signals, so that Ctrl-C
    // reaches the interpreter's main thread and interrupts what it is doing.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread(worker_main, &context).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    workers.fetch_add(1, std::memory_order_release);
  }

  void call_started() {
    const unsigned running = calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (running <= workers.load(std::memory_order_acquire)) return;
    std::lock_guard lock(grow_mutex);
    while (workers.load(std::memory_order_relaxed) < std::min(running, max_workers))
      add_worker();
  }
  void call_finished() { calls.fetch_sub(1, std::memory_order_relaxed); }
};

// The runtime in use and how many have been built. A forked child inherits the parent's runtime
// without its worker threads, so the child drops it (never destroying it: its locks may be held
// by threads that do not exist there) and the next use builds a new one.
std::mutex g_build_mutex;
std::atomic<Runtime*> g_runtime{nullptr};
std::atomic<std::uint64_t> g_generation{0};

void lock_for_fork() {
  g_build_mutex.lock();
}
void unlock_after_fork() {
  g_build_mutex.unlock();
}
void drop_after_fork() {
  g_runtime.store(nullptr, std::memory_order_release);
  g_build_mutex.unlock();
}

Runtime* start_runtime() {
  const unsigned most = std::max(2u, std::thread::hardware_concurrency());
  // Never destroyed: the interpreter may exit while tasks still run, and the
  // workers must never see a destroyed context.
  auto* runtime = new Runtime(most);
  runtime->add_worker();
  return runtime;
}

Runtime& runtime() {
  runtime_context();
  return *g_runtime.load(std::memory_order_acquire);
}

// Counts one call (a task started from outside the runtime) while it runs.
struct CallCount {
  Runtime* runtime;
  explicit CallCount(Runtime& r) : runtime(&r) { r.call_started(); }
  CallCount(CallCount&& other) noexcept : runtime(std::exchange(other.runtime, nullptr)) {}
  CallCount& operator=(CallCount&&) = delete;
  ~CallCount() { release(); }
  void release() {
    if (runtime != nullptr) std::exchange(runtime, nullptr)->call_finished();
  }
};

}  // namespace

boost::asio::io_context& runtime_context() {
  if (Runtime* runtime = g_runtime.load(std::memory_order_acquire)) return runtime->context;
  std::lock_guard lock(g_build_mutex);
  if (Runtime* runtime = g_runtime.load(std::memory_order_acquire)) return runtime->context;
  static const bool registered =
      pthread_atfork(&lock_for_fork, &unlock_after_fork, &drop_after_fork) == 0;
  (void)registered;
  Runtime* runtime = start_runtime();
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  g_runtime.store(runtime, std::memory_order_release);
  return runtime->context;
}

std::uint64_t runtime_generation() noexcept {
  return g_generation.load(std::memory_order_acquire);
}

boost::asio::any_io_executor runtime_executor() {
  return runtime_context().get_executor();
}

bool on_runtime_thread() noexcept {
  return t_on_runtime_thread;
}

const void* ambient_span() noexcept {
  return t_ambient_span;
}

void set_ambient_span(const void* span) noexcept {
  t_ambient_span = span;
  if (t_call_state != nullptr) t_call_state->span.store(span, std::memory_order_relaxed);
}

void at_handler_end(std::move_only_function<void()> hook) {
  if (t_handler_depth == 0) {
    hook();
    return;
  }
  if (t_end_hooks == nullptr) t_end_hooks = new std::vector<std::move_only_function<void()>>();
  t_end_hooks->push_back(std::move(hook));
}

namespace detail {

OuterCall enter_call(CallState* state) noexcept {
  const OuterCall outer{t_call_state, t_ambient_span};
  t_call_state = state;
  t_ambient_span = state->span.load(std::memory_order_relaxed);
  ++t_handler_depth;
  return outer;
}

void leave_call(OuterCall outer) {
  t_call_state = outer.state;
  t_ambient_span = outer.span;
  if (--t_handler_depth != 0 || t_end_hooks == nullptr) return;
  // A hook may add hooks; they run in this same pass.
  while (!t_end_hooks->empty()) {
    auto hooks = std::move(*t_end_hooks);
    t_end_hooks->clear();
    for (auto& hook : hooks)
      hook();
  }
}

boost::asio::any_io_executor call_executor() {
  auto state = std::make_shared<CallState>();
  state->span.store(t_ambient_span, std::memory_order_relaxed);
  return boost::asio::any_io_executor(CallExecutor<boost::asio::io_context::executor_type>(
      runtime_context().get_executor(), std::move(state)));
}
}  // namespace detail

void spawn(Task<void> task) {
  boost::asio::co_spawn(detail::call_executor(), std::move(task),
                        [count = CallCount(runtime())](std::exception_ptr error) {
                          report_escaped(error, "spawned task");
                        });
}

namespace detail {

void ensure_off_runtime(const char* what) {
  if (on_runtime_thread()) {
    throw std::logic_error(std::string(what) +
                           " called on a runtime worker thread; it would block the tasks it "
                           "waits for (co_await instead)");
  }
}

void block_on_void(Task<void> task, const PollHook& poll, std::chrono::milliseconds every) {
  ensure_off_runtime("block_on");

  struct Completion {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto completion = std::make_shared<Completion>();
  boost::asio::co_spawn(
      call_executor(), std::move(task),
      [completion, count = CallCount(runtime())](std::exception_ptr error) mutable {
        // Before the caller wakes: its next call must not count this one.
        count.release();
        {
          std::lock_guard lock(completion->mutex);
          completion->error = error;
          completion->done = true;
        }
        // Outside the lock: the woken caller need not wait for it.
        completion->done_cv.notify_all();
      });

  bool polling = static_cast<bool>(poll);
  const auto interval = std::max(every, std::chrono::milliseconds(1));
  std::unique_lock lock(completion->mutex);
  while (!completion->done) {
    if (!polling) {
      completion->done_cv.wait(lock);
      continue;
    }
    if (completion->done_cv.wait_for(lock, interval, [&] { return completion->done; })) break;
    // The hook may take the interpreter lock; never call it holding ours.
    lock.unlock();
    polling = poll();
    lock.lock();
  }
  if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace detail

}  // namespace qelvo::core
