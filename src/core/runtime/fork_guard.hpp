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
// fork never waits for a thread that waits for the fork.
//
// A process-wide lock is declared one way: a namespace-scope ProcessWideMutex or
// ProcessWideSharedMutex with its rank, the one whose neighbours it nests between (or the object
// it guards is kept in a GuardedSlot, or made on first use by a MadeOnFirstUse). An object shared
// between threads whose lock a child may take is a ForkGuarded, or has a ForkGuardedMutex. A
// function-local static that threads make on first use is made while the library loads instead:
// its initialisation is a lock too, and one that raced a fork would keep the child waiting for a
// thread it does not have. scripts/check_locks.py, run with the tests, refuses any other form.
//
// Locks of one call or one stream (channels, races, a loop's own lock, a client's connection pool)
// are not guarded: a child makes its own runtime, clients and calls, and never uses the parent's.
// Each is marked as such where it is declared ("// per-object lock").

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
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
  // The locks of the objects made on first use (MadeOnFirstUse: curl's global set-up and the
  // TLS roots in provider_utils/http, the WebSocket TLS context in provider_utils/ws, the SHA-256
  // implementation in provider_utils/aws), each held while its object is made. A shared HTTP
  // client is built under its lock above; making one takes no lock of the module but logging's.
  FirstUse,
  // The library calls (LibraryCall below): OpenSSL's own process-wide locks, which every TLS
  // set-up, certificate check and digest takes, whether we call OpenSSL or curl and Asio call it
  // for us. Whoever is in one takes no lock of the module but logging's.
  LibraryCalls,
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

  std::mutex mutex_;  // per-object lock: guarded while it exists
};

// Guards a process-wide mutex, for good: taken before the fork and let go on both sides after it;
// in the child `in_child` runs first, while the mutex is still held. Returns true, for a
// namespace-scope constant that guards the mutex while the library loads.
bool guard_mutex_across_fork(ForkRank rank, std::mutex& mutex, void (*in_child)() = nullptr);
bool guard_mutex_across_fork(ForkRank rank, std::shared_mutex& mutex, void (*in_child)() = nullptr);

// A process-wide lock: the one way to declare one. An object of namespace scope (or a member of a
// process-wide object that is never destroyed), made while the library loads, which guards it
// across fork() for good under `rank`; in the child `in_child` runs first, while the lock is still
// held (the place to drop what the parent's threads left).
template <class Mutex>
class ProcessWideLock {
 public:
  explicit ProcessWideLock(ForkRank rank, void (*in_child)() = nullptr) {
    guard_mutex_across_fork(rank, mutex_, in_child);
  }
  ProcessWideLock(const ProcessWideLock&) = delete;
  ProcessWideLock& operator=(const ProcessWideLock&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  void lock_shared() requires std::same_as<Mutex, std::shared_mutex> { mutex_.lock_shared(); }
  bool try_lock_shared() requires std::same_as<Mutex, std::shared_mutex> {
    return mutex_.try_lock_shared();
  }
  void unlock_shared() requires std::same_as<Mutex, std::shared_mutex> { mutex_.unlock_shared(); }

 private:
  // The guard keeps the lock's address until the process ends, exit included.
  static_assert(std::is_trivially_destructible_v<Mutex>);
  Mutex mutex_;
};

using ProcessWideMutex = ProcessWideLock<std::mutex>;
using ProcessWideSharedMutex = ProcessWideLock<std::shared_mutex>;

// A call into a library that takes process-wide locks of its own, which the module cannot guard
// one by one: OpenSSL's (a trust store's, its lookup of algorithms, its random generator's, its
// objects' extra data), taken inside every TLS set-up, certificate check, digest and freeing of a
// TLS object, whether we call OpenSSL or curl and Asio call it for us. A fork waits until no
// thread is inside a LibraryCall and holds new ones off until it is done, so that a child never
// inherits one of those locks held.
//
// Entering is one shared lock, taken only by the outermost of nested calls on a thread (the
// nested ones count on the thread). Inside one a thread takes no lock of the module but
// logging's, makes no MadeOnFirstUse object and never waits for a thread that may be entering
// one: a fork holds those while it waits here. A thread inside one does not fork.
class LibraryCall {
 public:
  LibraryCall();
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;
};

// A process-wide object made by the first thread that asks for it (too costly to make while the
// library loads) and never destroyed: threads may use it while the process exits. It is made
// under a process-wide lock of `rank`, so that a fork waits until it is made and a child never
// waits for a making whose thread it does not have. Declared at namespace scope.
template <class T>
class MadeOnFirstUse {
 public:
  explicit MadeOnFirstUse(ForkRank rank) : mutex_(rank) {}

  // The object, which `make()` returns the first time. A `make` that throws leaves it unmade, and
  // the next use tries again.
  template <class Make>
  T& get(Make&& make) {
    if (T* made = made_.load(std::memory_order_acquire)) return *made;
    std::lock_guard lock(mutex_);
    if (T* made = made_.load(std::memory_order_relaxed)) return *made;
    T* fresh = new T(std::forward<Make>(make)());
    made_.store(fresh, std::memory_order_release);
    return *fresh;
  }

 private:
  ProcessWideMutex mutex_;
  std::atomic<T*> made_{nullptr};
};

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
  // Puts `next` in the slot when it is empty. Returns what was not put (`next` when the slot held
  // an object), for the caller to release outside the lock.
  std::shared_ptr<T> fill_if_empty(std::shared_ptr<T> next) {
    std::unique_lock lock(mutex_);
    if (!value_) value_ = std::move(next);
    return next;
  }
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

 private:
  GuardedSlot() = default;

  mutable std::shared_mutex mutex_;  // per-object lock: guarded for good
  std::shared_ptr<T> value_;
};

}  // namespace qelvo::core
