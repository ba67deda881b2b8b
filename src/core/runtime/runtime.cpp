#include "core/runtime/runtime.hpp"

#include "core/runtime/call_context.hpp"
#include "core/runtime/fork_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  std::mutex grow_mutex;  // per-object lock: a forked child drops the runtime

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
// by threads that do not exist there) and the next use builds a new one. The lock that builds it
// is locked before everything else across fork(): a worker tending the loops holds their list
// while it runs handlers, which take the other guarded locks.
std::atomic<Runtime*> g_runtime{nullptr};
std::atomic<std::uint64_t> g_generation{0};
ProcessWideMutex g_build_mutex{ForkRank::Runtime,
                               [] { g_runtime.store(nullptr, std::memory_order_release); }};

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

// The loop a thread outside the runtime runs its blocking calls on. That thread runs it inside
// block_on, so a call's handlers, its sockets' readiness and its timers all come to the thread
// that waits for the call. While the thread is away, a runtime worker tends the loop once a
// second (see tend_loops): what comes due then, such as closing connections idle for too long,
// does not wait for the thread's next call. A thread that ends leaves its loop to that worker
// while work of it still runs there (a stream's producer), and the worker destroys the loop,
// with the connections it keeps, once none is left.
struct OwnLoop;
// The loop whose handler this thread is running, if any.
thread_local OwnLoop* t_running_loop = nullptr;

struct OwnLoop {
  explicit OwnLoop(std::uint64_t gen) : context(1), generation(gen) {}

  boost::asio::io_context context;
  const std::uint64_t generation;  // of the runtime it was made with
  // Held by whoever runs the loop: its thread for a whole call, a worker while tending it, a
  // thread reading a stream whose producer runs here for each handler it runs.
  std::recursive_mutex running;  // per-object lock: a forked child drops the parent's loops
  // Calls running on it and handles on it (OwnLoopRef); a call stays counted when its thread
  // was ended mid-call.
  std::atomic<int> busy{0};
  // Set when its thread is ended where it stands (a forced unwind: the interpreter ends a daemon
  // thread so at exit), in the middle of a call or a wait: the call's frames refer to that
  // thread's stack, which is gone. Nobody runs the loop again, and it is never destroyed.
  std::atomic<bool> cut{false};
  // Set when its thread has ended with work of it left running here; the worker that tends the
  // loops then destroys it once none is left. Guarded by g_loops_mutex.
  bool orphaned = false;

  struct Kept {
    std::weak_ptr<void> owner;
    std::shared_ptr<void> object;
  };
  std::unordered_map<const void*, Kept> kept;

  // Runs one handler (waiting until `until` at most); a handler that throws is a fault of that
  // handler, reported like on a worker.
  void run_one(std::optional<std::chrono::steady_clock::time_point> until) {
    Running here(this);
    try {
      if (until)
        context.run_one_until(*until);
      else
        context.run_one();
    } catch (...) {
      report_escaped(std::current_exception(), "runtime worker");
    }
  }

  // Runs what is ready, without waiting.
  void poll() {
    Running here(this);
    try {
      context.poll();
    } catch (...) {
      report_escaped(std::current_exception(), "runtime worker");
    }
  }

  // Marks this thread as running the loop's handlers (on a worker, while tending, too).
  struct Running {
    explicit Running(OwnLoop* loop)
        : outer_loop(std::exchange(t_running_loop, loop)),
          outer_flag(std::exchange(t_on_runtime_thread, true)) {}
    ~Running() {
      t_running_loop = outer_loop;
      t_on_runtime_thread = outer_flag;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    OwnLoop* outer_loop;
    bool outer_flag;
  };

  // On a worker: runs what is ready, unless the loop's thread is running it, and drops what is
  // kept for owners that are gone (closing, say, the connections of a client no longer used).
  void tend() {
    std::unique_lock lock(running, std::try_to_lock);
    if (!lock || cut.load()) return;
    std::erase_if(kept, [](const auto& entry) { return entry.second.owner.expired(); });
    if (context.stopped()) return;
    poll();
  }

  // Whatever is ready, then the kept objects (which may post their own clean-up), then that.
  void wind_down() {
    auto drain = [this] {
      Running here(this);
      try {
        context.restart();
        context.poll();
      } catch (...) {
        report_escaped(std::current_exception(), "runtime worker");
      }
    };
    drain();
    kept.clear();
    drain();
  }
};

// Every thread's loop, for the worker that tends them; guarded by g_loops_mutex, which fork()
// never leaves taken. A forked child starts with none (the parent's belong to its threads, and
// are never freed there: their locks may be held by threads that are not there).
std::vector<OwnLoop*>* g_loops = new std::vector<OwnLoop*>;
ProcessWideMutex g_loops_mutex{ForkRank::Runtime, [] { g_loops = new std::vector<OwnLoop*>; }};
std::uint64_t g_tended_generation = 0;  // of the runtime whose worker tends the loops

// Winds down and destroys a loop nobody refers to any more (see OwnLoopHolder).
void destroy_loop(OwnLoop* loop) {
  {
    std::lock_guard lock(loop->running);
    loop->wind_down();
  }
  delete loop;
}

boost::asio::awaitable<void> tend_loops() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::vector<OwnLoop*> done;
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    {
      std::lock_guard lock(g_loops_mutex);
      std::erase_if(*g_loops, [&](OwnLoop* loop) {
        loop->tend();
        // Nothing refers to the loop of a thread that has ended once its last handle is gone.
        if (!loop->orphaned || loop->busy.load() != 0) return false;
        done.push_back(loop);
        return true;
      });
    }
    for (OwnLoop* loop : done)
      destroy_loop(loop);
    done.clear();
  }
}

void add_loop(OwnLoop* loop) {
  std::lock_guard lock(g_loops_mutex);
  g_loops->push_back(loop);
  if (g_tended_generation == loop->generation) return;
  g_tended_generation = loop->generation;
  boost::asio::co_spawn(runtime_executor(), tend_loops(), boost::asio::detached);
}

void remove_loop(OwnLoop* loop) {
  std::lock_guard lock(g_loops_mutex);
  std::erase(*g_loops, loop);
}

// Destroys the thread's loop when the thread ends, unless work of it is left there (a stream
// producer, whose handles other threads may hold: the loop is then tended until that work is
// done, and destroyed by the worker that tends it), a call was cut off on it, it belongs to the
// parent of a forked child, or the process itself is ending (the main thread's loop: static
// objects it may touch are going away).
struct OwnLoopHolder {
  OwnLoop* loop = nullptr;
  ~OwnLoopHolder() {
    if (loop == nullptr) return;
    if (loop->generation != g_generation.load(std::memory_order_acquire)) return;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return;
    {
      std::lock_guard lock(loop->running);
      if (loop->cut.load()) return;
      // A stream the thread dropped on its way out is stopping: what it has left to do is
      // ready to run now, and often the last of its work.
      if (loop->busy.load() != 0 && !loop->context.stopped()) loop->poll();
      if (loop->busy.load() != 0) {
        std::lock_guard loops(g_loops_mutex);
        loop->orphaned = true;
        return;
      }
    }
    remove_loop(loop);
    destroy_loop(loop);
  }
};
thread_local OwnLoopHolder t_own_loop;

OwnLoop& own_loop() {
  runtime_context();  // the generation in force (a forked child builds its runtime here)
  const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
  // A loop inherited through fork() watches the parent's sockets: left alone, never destroyed.
  if (t_own_loop.loop != nullptr && t_own_loop.loop->generation != generation)
    t_own_loop.loop = nullptr;
  if (t_own_loop.loop == nullptr) {
    t_own_loop.loop = new OwnLoop(generation);
    add_loop(t_own_loop.loop);
  }
  return *t_own_loop.loop;
}

}  // namespace

boost::asio::io_context& runtime_context() {
  if (Runtime* runtime = g_runtime.load(std::memory_order_acquire)) return runtime->context;
  std::lock_guard lock(g_build_mutex);
  if (Runtime* runtime = g_runtime.load(std::memory_order_acquire)) return runtime->context;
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

bool on_own_loop() noexcept {
  return t_running_loop != nullptr;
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

bool claim_raced_abort(const void* signal_state) noexcept {
  if (t_call_state == nullptr) return false;
  const void* none = nullptr;
  return t_call_state->raced_abort.compare_exchange_strong(none, signal_state,
                                                           std::memory_order_relaxed);
}

void release_raced_abort(const void* signal_state) noexcept {
  if (t_call_state == nullptr) return;
  const void* expected = signal_state;
  t_call_state->raced_abort.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
}

bool raced_abort_in_force(const void* signal_state) noexcept {
  return t_call_state != nullptr &&
         t_call_state->raced_abort.load(std::memory_order_relaxed) == signal_state;
}

boost::asio::any_io_executor call_executor(boost::asio::io_context::executor_type inner) {
  auto state = std::make_shared<CallState>();
  state->span.store(t_ambient_span, std::memory_order_relaxed);
  return boost::asio::any_io_executor(
      CallExecutor<boost::asio::io_context::executor_type>(std::move(inner), std::move(state)));
}

boost::asio::any_io_executor call_executor() {
  return call_executor(runtime_context().get_executor());
}
}  // namespace detail

void spawn(Task<void> task) {
  boost::asio::co_spawn(detail::call_executor(), std::move(task),
                        [count = CallCount(runtime())](std::exception_ptr error) {
                          report_escaped(error, "spawned task");
                        });
}

OwnLoopRef spawn_here(Task<void> task) {
  detail::ensure_off_runtime("spawn_here");
  OwnLoop& loop = own_loop();
  std::lock_guard lock(loop.running);
  if (loop.context.stopped()) loop.context.restart();
  OwnLoopRef ref(&loop);
  boost::asio::co_spawn(detail::call_executor(loop.context.get_executor()), std::move(task),
                        [ref](std::exception_ptr error) { report_escaped(error, "spawned task"); });
  return ref;
}

OwnLoopRef::OwnLoopRef(void* loop) noexcept : loop_(loop) {
  ++static_cast<OwnLoop*>(loop_)->busy;
}
OwnLoopRef::OwnLoopRef(const OwnLoopRef& other) noexcept : loop_(other.loop_) {
  if (loop_ != nullptr) ++static_cast<OwnLoop*>(loop_)->busy;
}
OwnLoopRef::~OwnLoopRef() {
  if (loop_ != nullptr) --static_cast<OwnLoop*>(loop_)->busy;
}

namespace {
// Runs `run(loop)` with the loop held, unless it belongs to a forked-off parent or somebody else
// runs it now; false then.
template <class Run>
bool run_if_free(void* handle, Run run) {
  auto* loop = static_cast<OwnLoop*>(handle);
  if (loop == nullptr || loop->generation != g_generation.load(std::memory_order_acquire))
    return false;
  std::unique_lock lock(loop->running, std::try_to_lock);
  if (!lock || loop->cut.load()) return false;
  if (loop->context.stopped()) loop->context.restart();
  run(*loop);
  return true;
}
}  // namespace

bool OwnLoopRef::run_one_until(std::chrono::steady_clock::time_point until) const {
  return run_if_free(loop_, [until](OwnLoop& loop) { loop.run_one(until); });
}

void OwnLoopRef::poll() const {
  run_if_free(loop_, [](OwnLoop& loop) { loop.poll(); });
}

namespace detail {

const void* running_own_loop() noexcept {
  return t_running_loop;
}

void cut_own_loop() noexcept {
  if (OwnLoop* loop = t_own_loop.loop) loop->cut.store(true);
}

bool is_running_own_loop(const boost::asio::any_io_executor& ex) noexcept {
  if (t_running_loop == nullptr || !ex) return false;
  const boost::asio::execution_context& context =
      boost::asio::query(ex, boost::asio::execution::context);
  return &context == &t_running_loop->context;
}

std::shared_ptr<void> own_loop_object(
    const void* key, std::weak_ptr<void> owner,
    const std::function<std::shared_ptr<void>(boost::asio::any_io_executor)>& make) {
  if (t_running_loop == nullptr) return nullptr;
  OwnLoop& loop = *t_running_loop;
  auto it = loop.kept.find(key);
  if (it != loop.kept.end() && !it->second.owner.expired()) return it->second.object;
  // Objects of owners that are gone are dropped as new ones come, so the map stays small.
  std::erase_if(loop.kept, [](const auto& entry) { return entry.second.owner.expired(); });
  std::shared_ptr<void> object = make(loop.context.get_executor());
  if (object) loop.kept[key] = OwnLoop::Kept{std::move(owner), object};
  return object;
}

void ensure_off_runtime(const char* what) {
  if (on_runtime_thread()) {
    throw std::logic_error(std::string(what) +
                           " called on a runtime worker thread; it would block the tasks it "
                           "waits for (co_await instead)");
  }
}

void block_on_void(Task<void> task, const PollHook& poll, std::chrono::milliseconds every) {
  ensure_off_runtime("block_on");
  OwnLoop& loop = own_loop();
  boost::asio::io_context& context = loop.context;
  std::unique_lock running(loop.running);  // recursive: a signal handler may call in

  struct Completion {
    bool done = false;
    std::exception_ptr error;
  };
  // Shared with the completion handler, which outlives this frame when the thread is ended
  // mid-call (the loop is then never run again, see OwnLoop).
  auto completion = std::make_shared<Completion>();
  if (context.stopped()) context.restart();
  // The call may wait on work of other threads only (a task on the pool): the loop must not
  // take the lack of work of its own for its end.
  auto guard = boost::asio::make_work_guard(context);
  ++loop.busy;
  boost::asio::co_spawn(call_executor(context.get_executor()), std::move(task),
                        [completion](std::exception_ptr error) {
                          completion->done = true;
                          completion->error = error;
                        });

  bool polling = static_cast<bool>(poll);
  const auto interval = std::max(every, std::chrono::milliseconds(1));
  auto next_poll = std::chrono::steady_clock::now() + interval;
  try {
    while (!completion->done) {
      loop.run_one(polling ? std::optional(next_poll) : std::nullopt);
      if (completion->done || !polling) continue;
      const auto now = std::chrono::steady_clock::now();
      if (now < next_poll) continue;
      polling = poll();
      next_poll = now + interval;
    }
  } catch (...) {
    // What ends the wait before the call does (the forced unwind that ends the thread, in
    // practice) leaves the call's frames referring to this stack, which is going away.
    loop.cut.store(true);
    throw;
  }
  guard.reset();
  --loop.busy;
  if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace detail

}  // namespace qelvo::core
