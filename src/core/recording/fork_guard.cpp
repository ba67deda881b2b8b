#include "core/recording/fork_guard.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qelvo::core {

namespace {

struct Guards {
  std::mutex mutex;
  std::vector<ForkGuarded*> objects;
};

// Never destroyed: a thread may fork while the process exits.
Guards& guards() {
  static Guards* const instance = new Guards();
  return *instance;
}

void lock_all() {
  Guards& g = guards();
  g.mutex.lock();
  for (ForkGuarded* object : g.objects)
    object->lock_for_fork();
}

void unlock_all_in_parent() {
  Guards& g = guards();
  for (ForkGuarded* object : g.objects)
    object->unlock_in_parent();
  g.mutex.unlock();
}

void unlock_all_in_child() {
  Guards& g = guards();
  for (ForkGuarded* object : g.objects)
    object->unlock_in_child();
  g.mutex.unlock();
}

// Registered while the library loads, before anything can start the runtime: fork handlers run
// their preparing halves in the reverse order of registration, so these take their locks after
// the runtime has taken its own, and let them go first.
[[maybe_unused]] const bool g_registered =
    ::pthread_atfork(&lock_all, &unlock_all_in_parent, &unlock_all_in_child) == 0;

}  // namespace

void guard_across_fork(ForkGuarded& object) {
  Guards& g = guards();
  std::lock_guard lock(g.mutex);
  g.objects.push_back(&object);
}

void unguard_across_fork(ForkGuarded& object) {
  Guards& g = guards();
  std::lock_guard lock(g.mutex);
  std::erase(g.objects, &object);
}

}  // namespace qelvo::core
