#include <utility>

#include "core/runtime/fork_guard.hpp"
#include "core/session/session.hpp"

namespace qelvo::core {

namespace {

GuardedSlot<SessionStore>& g_store_slot = GuardedSlot<SessionStore>::make(ForkRank::Sessions);
GuardedSlot<SessionInferer>& g_inferer_slot = GuardedSlot<SessionInferer>::make(ForkRank::Sessions);

}  // namespace

// The previous one is released outside the lock.
void set_session_store(std::shared_ptr<SessionStore> store) {
  (void)g_store_slot.exchange(std::move(store));
}
std::shared_ptr<SessionStore> current_session_store() {
  return g_store_slot.get();
}
void set_session_inferer(bool enabled) {
  (void)g_inferer_slot.exchange(std::make_shared<SessionInferer>(enabled));
}
void set_session_inferer(std::shared_ptr<SessionInferer> inferer) {
  (void)g_inferer_slot.exchange(std::move(inferer));
}
std::shared_ptr<SessionInferer> current_session_inferer() {
  return g_inferer_slot.get();
}

}  // namespace qelvo::core
