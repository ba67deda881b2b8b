#include "core/recording/global_recorder.hpp"

#include <memory>
#include <utility>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::core {

namespace {

GuardedSlot<Recorder>& slot() {
  return GuardedSlot<Recorder>::process_wide(ForkRank::Recorders);
}
[[maybe_unused]] GuardedSlot<Recorder>& g_slot_at_load = slot();

}  // namespace

std::shared_ptr<Recorder> exchange_global_recorder(std::shared_ptr<Recorder> recorder) {
  return slot().exchange(std::move(recorder));
}

void set_global_recorder(std::shared_ptr<Recorder> recorder) {
  // The previous one is released here, outside the lock: destroying a recorder may wait for its
  // writer.
  (void)exchange_global_recorder(std::move(recorder));
}

std::shared_ptr<Recorder> current_recorder() {
  return slot().get();
}

}  // namespace qelvo::core
