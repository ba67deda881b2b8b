#include "core/generate/generate_log.hpp"

#include <utility>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::core {

namespace {

GuardedSlot<GenerateLogSink>& slot() {
  return GuardedSlot<GenerateLogSink>::process_wide(ForkRank::Logging);
}
[[maybe_unused]] GuardedSlot<GenerateLogSink>& g_slot_at_load = slot();

}  // namespace

void set_generate_log_sink(std::shared_ptr<GenerateLogSink> sink) {
  (void)slot().exchange(std::move(sink));  // the old sink is released outside the lock
}

std::shared_ptr<GenerateLogSink> current_generate_log_sink() {
  return slot().get();
}

}  // namespace qelvo::core
