#include "core/runtime/background_queue.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::core::detail {

namespace {

constexpr std::chrono::milliseconds kLookAgain{2};

struct Worker {
  std::mutex mutex;  // per-object lock: a forked child starts a worker of its own
  std::condition_variable ready_cv;
  std::vector<std::shared_ptr<BackgroundWork>> ready;
  bool idle = false;  // waiting without a time limit: only then does a new entry wake it

  void run() {
    // Linux keeps 15 characters of a thread's name and refuses a longer one.
    ::pthread_setname_np(::pthread_self(), "qelvo-deferred");
    std::vector<std::shared_ptr<BackgroundWork>> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (!ready_cv.wait_for(lock, kLookAgain, [&] { return !ready.empty(); })) {
          idle = true;
          ready_cv.wait(lock, [&] { return !ready.empty(); });
          idle = false;
        }
        batch.swap(ready);
      }
      for (std::shared_ptr<BackgroundWork>& work : batch) {
        try {
          work->run_pending();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "qelvo: background work failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "qelvo: background work failed\n");
        }
      }
      batch.clear();
    }
  }
};

std::atomic<Worker*> g_worker{nullptr};
// A forked child has no worker thread: its first hand-over starts one of its own (the parent's
// worker, and whatever it held, is left alone).
ProcessWideMutex g_start_mutex{ForkRank::BackgroundWorker,
                               [] { g_worker.store(nullptr, std::memory_order_relaxed); }};

// Started on first use and never destroyed, as the runtime is: work handed over while the process
// exits never meets a destroyed worker.
Worker& worker() {
  if (Worker* w = g_worker.load(std::memory_order_acquire)) return *w;
  std::lock_guard lock(g_start_mutex);
  if (Worker* w = g_worker.load(std::memory_order_acquire)) return *w;
  auto* fresh = new Worker();
  std::thread([fresh] { fresh->run(); }).detach();
  g_worker.store(fresh, std::memory_order_release);
  return *fresh;
}

}  // namespace

void schedule_background(std::shared_ptr<BackgroundWork> work) {
  Worker& w = worker();
  bool wake = false;
  {
    std::lock_guard lock(w.mutex);
    w.ready.push_back(std::move(work));
    wake = w.idle && w.ready.size() == 1;
  }
  if (wake) w.ready_cv.notify_one();
}

}  // namespace qelvo::core::detail
