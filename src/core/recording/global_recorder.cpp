#include "core/recording/global_recorder.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qelvo::core {

namespace {

struct Slot {
  std::shared_mutex mutex;
  std::shared_ptr<Recorder> recorder;
};

// Never destroyed: calls still running while the process exits may read it.
Slot& slot() {
  static Slot* const instance = new Slot();
  return *instance;
}

}  // namespace

void set_global_recorder(std::shared_ptr<Recorder> recorder) {
  std::shared_ptr<Recorder> previous;
  {
    std::unique_lock lock(slot().mutex);
    previous = std::exchange(slot().recorder, std::move(recorder));
  }
  // `previous` is released here, outside the lock: destroying a recorder may wait for its writer.
}

std::shared_ptr<Recorder> current_recorder() {
  std::shared_lock lock(slot().mutex);
  return slot().recorder;
}

}  // namespace qelvo::core
