#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/session/session.hpp"

namespace qelvo::core {

namespace {

template <class T>
struct Slot {
  std::shared_mutex mutex;
  std::shared_ptr<T> value;

  void set(std::shared_ptr<T> next) {
    std::unique_lock lock(mutex);
    value.swap(next);
    lock.unlock();  // the previous one is released outside the lock
  }
  std::shared_ptr<T> get() {
    std::shared_lock lock(mutex);
    return value;
  }
};

// Never destroyed: calls still running at exit may read them.
Slot<SessionStore>& store_slot() {
  static auto* const slot = new Slot<SessionStore>();
  return *slot;
}
Slot<SessionInferer>& inferer_slot() {
  static auto* const slot = new Slot<SessionInferer>();
  return *slot;
}

}  // namespace

void set_session_store(std::shared_ptr<SessionStore> store) {
  store_slot().set(std::move(store));
}
std::shared_ptr<SessionStore> current_session_store() {
  return store_slot().get();
}
void set_session_inferer(bool enabled) {
  inferer_slot().set(std::make_shared<SessionInferer>(enabled));
}
void set_session_inferer(std::shared_ptr<SessionInferer> inferer) {
  inferer_slot().set(std::move(inferer));
}
std::shared_ptr<SessionInferer> current_session_inferer() {
  return inferer_slot().get();
}

}  // namespace qelvo::core
