#include "core/runtime/fork_guard.hpp"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace qelvo::core {

namespace {

struct Guards {
  std::mutex mutex;
  std::vector<std::pair<ForkRank, ForkGuarded*>> objects;  // by rank, then in guarding order
};

// Never destroyed: a thread may fork while the process exits.
Guards& guards() {
  static Guards* const instance = new Guards();
  return *instance;
}

void lock_all() {
  Guards& g = guards();
  g.mutex.lock();
  for (const auto& [rank, object] : g.objects)
    object->lock_for_fork();
}

void unlock_all_in_parent() {
  Guards& g = guards();
  for (auto it = g.objects.rbegin(); it != g.objects.rend(); ++it)
    it->second->unlock_in_parent();
  g.mutex.unlock();
}

void unlock_all_in_child() {
  Guards& g = guards();
  for (auto it = g.objects.rbegin(); it != g.objects.rend(); ++it)
    it->second->unlock_in_child();
  g.mutex.unlock();
}

// Registered while the library loads, before any thread of it runs and before anything can
// guard an object.
[[maybe_unused]] const bool g_registered =
    ::pthread_atfork(&lock_all, &unlock_all_in_parent, &unlock_all_in_child) == 0;

// A reader-writer lock knows its writer by thread id, which the child's one thread no longer has:
// the child gets a fresh lock instead of letting go of the one it holds.
void release_in_child(std::mutex& mutex) {
  mutex.unlock();
}
void release_in_child(std::shared_mutex& mutex) {
  std::construct_at(&mutex);
}

template <class Mutex>
struct MutexGuard final : ForkGuarded {
  MutexGuard(Mutex& m, void (*child)()) : mutex(m), in_child(child) {}
  void lock_for_fork() override { mutex.lock(); }
  void unlock_in_parent() override { mutex.unlock(); }
  void unlock_in_child() override {
    if (in_child != nullptr) in_child();
    release_in_child(mutex);
  }
  Mutex& mutex;
  void (*const in_child)();
};

template <class Mutex>
bool guard_for_good(ForkRank rank, Mutex& mutex, void (*in_child)()) {
  // Never destroyed: a thread may fork while the process exits.
  guard_across_fork(rank, *new MutexGuard<Mutex>(mutex, in_child));
  return true;
}

// The lock every LibraryCall shares. A writer-preferring one: under a steady stream of calls on
// many threads a reader-preferring lock might never come free for the fork. Nested calls on one
// thread never take it twice (a waiting fork would hold the second off), hence the count.
class LibraryGate final : public ForkGuarded {
 public:
  LibraryGate() { make(); }

  void enter() { ::pthread_rwlock_rdlock(&lock_); }
  void leave() { ::pthread_rwlock_unlock(&lock_); }

 private:
  void make() {
    pthread_rwlockattr_t attr;
    ::pthread_rwlockattr_init(&attr);
    ::pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    ::pthread_rwlock_init(&lock_, &attr);
    ::pthread_rwlockattr_destroy(&attr);
  }
  void lock_for_fork() override { ::pthread_rwlock_wrlock(&lock_); }
  void unlock_in_parent() override { ::pthread_rwlock_unlock(&lock_); }
  // The lock knows its writer by thread id: the child's one thread gets a fresh lock instead.
  void unlock_in_child() override { make(); }

  pthread_rwlock_t lock_;
};

// Never destroyed: a thread may fork while the process exits.
LibraryGate& library_gate() {
  static LibraryGate* const gate = [] {
    auto* made = new LibraryGate();
    guard_across_fork(ForkRank::LibraryCalls, *made);
    return made;
  }();
  return *gate;
}
// Made while the library loads: a first use that raced a fork would leave the child waiting for
// an initialisation whose thread it does not have.
[[maybe_unused]] LibraryGate& g_library_gate_at_load = library_gate();

thread_local unsigned t_library_calls = 0;  // the LibraryCalls this thread is inside

}  // namespace

LibraryCall::LibraryCall() {
  if (t_library_calls++ == 0) library_gate().enter();
}

LibraryCall::~LibraryCall() {
  if (--t_library_calls == 0) library_gate().leave();
}

bool guard_mutex_across_fork(ForkRank rank, std::mutex& mutex, void (*in_child)()) {
  return guard_for_good(rank, mutex, in_child);
}

bool guard_mutex_across_fork(ForkRank rank, std::shared_mutex& mutex, void (*in_child)()) {
  return guard_for_good(rank, mutex, in_child);
}

void guard_across_fork(ForkRank rank, ForkGuarded& object) {
  Guards& g = guards();
  std::lock_guard lock(g.mutex);
  const auto after =
      std::upper_bound(g.objects.begin(), g.objects.end(), rank,
                       [](ForkRank r, const auto& entry) { return r < entry.first; });
  g.objects.insert(after, {rank, &object});
}

void unguard_across_fork(ForkGuarded& object) {
  Guards& g = guards();
  std::lock_guard lock(g.mutex);
  std::erase_if(g.objects, [&](const auto& entry) { return entry.second == &object; });
}

}  // namespace qelvo::core
