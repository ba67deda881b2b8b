/*
 * Holds the process-wide sink for the log output of calls and sends their warnings to it. Callers
 * fetch the sink as a shared pointer, so one that is replaced stays alive until its last user lets
 * go.
 */
#include "core/generate/generate_log.hpp"

#include <utility>
#include <vector>

#include "core/runtime/fork_guard.hpp"
#include "core/types/warnings_bound.hpp"

namespace qelvo::core {

namespace {

GuardedSlot<GenerateLogSink>& slot() {
  return GuardedSlot<GenerateLogSink>::process_wide(ForkRank::Logging);
}
// Calls slot() during static initialisation, so the slot does not wait for the first call to be
// set up.
[[maybe_unused]] GuardedSlot<GenerateLogSink>& g_slot_at_load = slot();

}  // namespace

void set_generate_log_sink(std::shared_ptr<GenerateLogSink> sink) {
  (void)slot().exchange(std::move(sink));  // the old sink is released outside the lock
}

std::shared_ptr<GenerateLogSink> current_generate_log_sink() {
  return slot().get();
}

bool call_warnings_logged() {
  const std::shared_ptr<GenerateLogSink> sink = current_generate_log_sink();
  return sink && sink->warnings_enabled();
}

void log_call_warnings(std::string_view call, std::string_view provider, std::string_view model,
                       std::span<const Warning> warnings) {
  if (warnings.empty()) return;
  const std::shared_ptr<GenerateLogSink> sink = current_generate_log_sink();
  if (!sink || !sink->warnings_enabled()) return;
  // Lines as many as the list shows, however the list was made.
  std::vector<Warning> shown(warnings.begin(), warnings.end());
  // Bounding changes a list in place, so it works on a copy and the caller's warnings stay as they
  // are.
  bound_warnings(shown);
  for (const Warning& warning : shown)
    sink->warning(call, provider, model, warning);
}

}  // namespace qelvo::core
