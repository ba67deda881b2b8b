#pragma once
// Children forked while a thread of the parent holds, or threads hammer, a process-wide lock. A
// child that waits for a lock that stayed taken is ended by its alarm and counts as failed, so a
// hang fails the test in seconds.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qelvo::testing {

// This compiler's AddressSanitizer holds its allocator's locks across fork() unguarded, so a child
// can wait forever in malloc for a lock that a busy parent thread held: under it, fork tests would
// judge the sanitizer. The release build runs them with the C library's allocator, which takes its
// locks across fork().
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkSafeAllocator = false;
#else
inline constexpr bool kForkSafeAllocator = true;
#endif

// ThreadSanitizer ends a child of a threaded parent that starts a thread of its own ("starting new
// threads after multi-threaded fork is not supported"): a test whose child does is for the other
// builds.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kChildMayStartThreads = false;
#else
inline constexpr bool kChildMayStartThreads = true;
#endif

inline constexpr unsigned kChildAlarmSeconds = 10;

// Forks a child that runs `child` and ends with its answer, or is ended by its alarm.
inline pid_t fork_child(const std::function<bool()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(kChildAlarmSeconds);
    ::_exit(child() ? 0 : 1);
  }
  return pid;
}

inline bool ended_well(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A thread runs `hold`, which takes the lock under test and calls the function it is given while
// it holds it; that function returns once this thread's fork is over or 300 ms have passed (a fork
// that waits for the lock gets it then). The fork comes while the lock is held; true when the
// child, which runs `child` at once, ended well.
inline bool child_of_a_held_lock_ends_well(
    const std::function<void(const std::function<void()>&)>& hold,
    const std::function<bool()>& child) {
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  bool forked = false;
  std::thread holder([&] {
    hold([&] {
      std::unique_lock lock(mutex);
      held = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return forked; });
    });
  });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return held; });
  }
  const pid_t pid = fork_child(child);
  {
    std::lock_guard lock(mutex);
    forked = true;
  }
  cv.notify_all();
  holder.join();
  return ended_well(pid);
}

// Forks up to `forks` times while `threads` threads each run `busy(thread)` over and over; each
// child runs `child`. Stops at the first child that does not end well. Returns the children that
// ended well before it (`forks` when all did).
inline int children_of_busy_threads_ending_well(int threads, const std::function<void(int)>& busy,
                                                const std::function<bool()>& child, int forks) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed))
        busy(t);
    });
  }
  int well = 0;
  while (well < forks && ended_well(fork_child(child)))
    ++well;
  stop = true;
  for (std::thread& thread : running)
    thread.join();
  return well;
}

}  // namespace qelvo::testing
