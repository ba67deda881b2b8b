#include "core/recording/global_recorder.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/recording/fork_guard.hpp"

namespace qelvo::core {

namespace {

struct Slot final : ForkGuarded {
  std::shared_mutex mutex;
  std::shared_ptr<Recorder> recorder;

  void lock_for_fork() override { mutex.lock(); }
  void unlock_in_parent() override { mutex.unlock(); }
  // A reader-writer lock knows its writer by thread id, which the child's one thread no longer
  // has: the child gets a fresh lock instead.
  void unlock_in_child() override { std::construct_at(&mutex); }
};

// Never destroyed: calls still running while the process exits may read it.
Slot& slot() {
  static Slot* const instance = [] {
    auto* created = new Slot();
    guard_across_fork(*created);
    return created;
  }();
  return *instance;
}

// Made while the library loads, before any thread runs: a first use that raced a fork would leave
// the child waiting for an initialisation whose thread it does not have.
[[maybe_unused]] Slot& g_slot_at_load = slot();

}  // namespace

std::shared_ptr<Recorder> exchange_global_recorder(std::shared_ptr<Recorder> recorder) {
  std::unique_lock lock(slot().mutex);
  return std::exchange(slot().recorder, std::move(recorder));
}

void set_global_recorder(std::shared_ptr<Recorder> recorder) {
  // The previous one is released here, outside the lock: destroying a recorder may wait for its
  // writer.
  (void)exchange_global_recorder(std::move(recorder));
}

std::shared_ptr<Recorder> current_recorder() {
  std::shared_lock lock(slot().mutex);
  return slot().recorder;
}

}  // namespace qelvo::core
