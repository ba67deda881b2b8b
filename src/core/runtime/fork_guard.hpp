#pragma once
// Every process-wide lock of the module across fork(). A forked child has only the thread that
// forked, so a lock that any other thread held at that moment would stay taken in the child for
// ever, and the child's first use would wait for it. Each guarded object takes its locks before
// the fork and lets them go on both sides after it, the child then dropping what belonged to the
// parent's threads. One fork handler, registered while the library loads, does it for all of them,
// rank by rank; nothing else of the module registers one.
//
// The ranks are the order the locks are taken in before the fork (and let go in reverse after
// it): a lock comes after every lock that a thread may hold while it takes this one, so that the
// fork never waits for a thread that waits for the fork. A new process-wide lock, or an object
// shared between threads whose lock a child may take, is guarded here, under the rank whose
// neighbours it nests between; a function-local static that threads make on first use is made
// while the library loads instead (an initialisation that raced a fork would keep the child
// waiting for a thread it does not have).
//
// Locks of one call or one stream (channels, races, a loop's own lock, a client's connection pool)
// are not guarded: a child makes its own runtime, clients and calls, and never uses the parent's.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qelvo::core {

enum class ForkRank : unsigned char {
  // The runtime (core/runtime/runtime.cpp): the lock that builds it and the list of the threads'
  // loops. A worker tending the loops runs their handlers, which take any lock below, while it
  // holds the list. The child drops the parent's runtime and builds its own on first use.
  Runtime,
  // The shared HTTP clients' lock (provider_utils/http/client.cpp), held while one is built. The
  // child builds its own.
  HttpClients,
  // The table of externally registered providers (providers/registry/external_registry.cpp).
  ProviderRegistry,
  // Each trace store (core/wrappers/trace/store): its deferred work's two locks, then the store's
  // own, which the deferred work takes; then each probe layer's lock of session tallies
  // (core/wrappers/trace/layer.cpp), which the deferred work of its store takes.
  Trace,
  // The session store and inferer slots, each session store and each inferer (core/session).
  Sessions,
  // The recorder slot, each ring recorder and each file recorder (core/recording).
  Recorders,
  // The lock that starts the deferred-work thread (core/runtime/background_queue.cpp), to which
  // recorders and trace stores hand their work. The child starts a thread of its own.
  BackgroundWorker,
  // The generation log's sink slot (core/generate/generate_log.cpp) and logging's set-up lock
  // (provider_utils/logging/setup.cpp). Anything may log while it holds a lock above.
  Logging,
  // Logging's subscriber lock (provider_utils/logging/log.cpp), which set-up takes, and the lock
  // of each queue of log lines (provider_utils/logging/line_queue.cpp), taken by whoever logs
  // under any lock above. It is held only to add or take lines, never across a write, which a
  // full pipe may keep waiting for ever; the child, which has no writer, starts its own.
  LogSubscriber,
};

class ForkGuarded {
 public:
  // Takes every lock of the object, so that no other thread holds one at the fork.
  virtual void lock_for_fork() = 0;
  virtual void unlock_in_parent() = 0;
  // In the child, where only the forking thread exists: the locks are let go, and whatever the
  // parent's other threads left behind (waiters, queued work, thread handles) is dropped.
  virtual void unlock_in_child() = 0;

 protected:
  ~ForkGuarded() = default;
};

// Guards `object` until unguard_across_fork; it must outlive that call. Objects of one rank are
// locked in the order they were guarded. Neither call may be made while holding a guarded lock.
void guard_across_fork(ForkRank rank, ForkGuarded& object);
void unguard_across_fork(ForkGuarded& object);

// The lock of an object that threads share, guarded across fork() while it exists; a
// std::mutex otherwise. Locks of one rank are taken in the order they were made.
class ForkGuardedMutex final : ForkGuarded {
 public:
  explicit ForkGuardedMutex(ForkRank rank) { guard_across_fork(rank, *this); }
  ~ForkGuardedMutex() { unguard_across_fork(*this); }
  ForkGuardedMutex(const ForkGuardedMutex&) = delete;
  ForkGuardedMutex& operator=(const ForkGuardedMutex&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  void lock_for_fork() override { mutex_.lock(); }
  void unlock_in_parent() override { mutex_.unlock(); }
  void unlock_in_child() override { mutex_.unlock(); }

  std::mutex mutex_;
};

// Guards a process-wide mutex, for good: taken before the fork and let go on both sides after it;
// in the child `in_child` runs first, while the mutex is still held. Returns true, for a
// namespace-scope constant that guards the mutex while the library loads.
bool guard_mutex_across_fork(ForkRank rank, std::mutex& mutex, void (*in_child)() = nullptr);
bool guard_mutex_across_fork(ForkRank rank, std::shared_mutex& mutex, void (*in_child)() = nullptr);

// The process-wide slot of one kind of shared object (the installed recorder, session store, log
// sink), read by every call under a reader-writer lock that is guarded across fork().
template <class T>
class GuardedSlot {
 public:
  // The slot, made on first use and never destroyed (calls still running while the process exits
  // may read it). Its file also makes it while the library loads, by a namespace-scope constant:
  // a first use that raced a fork would leave the child waiting for an initialisation whose
  // thread it does not have.
  static GuardedSlot& process_wide(ForkRank rank) {
    static GuardedSlot* const made = [rank] {
      auto* slot = new GuardedSlot();
      guard_mutex_across_fork(rank, slot->mutex_);
      return slot;
    }();
    return *made;
  }

  // Returns the previous object, for the caller to release outside the lock (destroying one may
  // wait, or unguard it).
  std::shared_ptr<T> exchange(std::shared_ptr<T> next) {
    std::unique_lock lock(mutex_);
    return std::exchange(value_, std::move(next));
  }
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

 private:
  GuardedSlot() = default;

  mutable std::shared_mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace qelvo::core
