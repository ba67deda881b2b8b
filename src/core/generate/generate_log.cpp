#include "core/generate/generate_log.hpp"

#include <utility>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::core {

namespace {

GuardedSlot<GenerateLogSink>& g_slot = GuardedSlot<GenerateLogSink>::make(ForkRank::Logging);

}  // namespace

void set_generate_log_sink(std::shared_ptr<GenerateLogSink> sink) {
  (void)g_slot.exchange(std::move(sink));  // the old sink is released outside the lock
}

std::shared_ptr<GenerateLogSink> current_generate_log_sink() {
  return g_slot.get();
}

}  // namespace qelvo::core
