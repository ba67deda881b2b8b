#include "core/generate/generate_log.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qelvo::core {

namespace {

struct Slot {
  std::shared_mutex mutex;
  std::shared_ptr<GenerateLogSink> sink;
};

Slot& slot() {
  static Slot* const instance = new Slot();  // never destroyed: calls may log during exit
  return *instance;
}

}  // namespace

void set_generate_log_sink(std::shared_ptr<GenerateLogSink> sink) {
  std::unique_lock lock(slot().mutex);
  slot().sink.swap(sink);
  lock.unlock();  // the old sink is released outside the lock
}

std::shared_ptr<GenerateLogSink> current_generate_log_sink() {
  std::shared_lock lock(slot().mutex);
  return slot().sink;
}

}  // namespace qelvo::core
