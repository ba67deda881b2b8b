#include <atomic>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/runtime/fork_guard.hpp"
#include "core/session/session.hpp"

namespace qelvo::core {

namespace {

GuardedSlot<SessionStore>& store_slot() {
  return GuardedSlot<SessionStore>::process_wide(ForkRank::Sessions);
}
GuardedSlot<SessionInferer>& inferer_slot() {
  return GuardedSlot<SessionInferer>::process_wide(ForkRank::Sessions);
}
[[maybe_unused]] GuardedSlot<SessionStore>& g_store_slot_at_load = store_slot();
[[maybe_unused]] GuardedSlot<SessionInferer>& g_inferer_slot_at_load = inferer_slot();

std::atomic<bool> g_env_read{false};

}  // namespace

// The previous one is released outside the lock.
void set_session_store(std::shared_ptr<SessionStore> store) {
  (void)store_slot().exchange(std::move(store));
}
std::shared_ptr<SessionStore> current_session_store() {
  return store_slot().get();
}
void set_session_inferer(bool enabled) {
  (void)inferer_slot().exchange(std::make_shared<SessionInferer>(enabled));
}
void set_session_inferer(std::shared_ptr<SessionInferer> inferer) {
  (void)inferer_slot().exchange(std::move(inferer));
}
std::shared_ptr<SessionInferer> current_session_inferer() {
  return inferer_slot().get();
}

// Without a lock of its own, which a child forked in the middle would wait for: the first calls
// each read the variable, and the first of them to install an inferer is the one kept.
void session_infer_from_env() {
  if (g_env_read.load(std::memory_order_acquire)) return;
  const char* value = std::getenv("QELVO_SESSION_INFER");
  if (value != nullptr && std::string_view(value) == "1")
    (void)inferer_slot().fill_if_empty(std::make_shared<SessionInferer>(true));
  g_env_read.store(true, std::memory_order_release);
}

}  // namespace qelvo::core
