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

}  // namespace qelvo::core
