/*
 * Holds the process-wide session store and inferer, resolves which session a call belongs to, and
 * implements the in-memory store. Each installed object sits in a slot that hands out shared
 * ownership, so a caller can go on using one that has since been replaced. The in-memory store
 * numbers a session's calls under its mutex, so calls arriving together get separate steps.
 */
#include "core/recording/session.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

namespace qelvo::core {

namespace {

template <class T>
struct Slot {
  std::shared_mutex mutex;
  std::shared_ptr<T> value;

  void set(std::shared_ptr<T> next) {
    // Declared before the lock and released after it: if this was the last reference, the old
    // object's destructor runs without the mutex held and may use the slot again.
    std::shared_ptr<T> previous;
    std::unique_lock lock(mutex);
    previous = std::exchange(value, std::move(next));
    lock.unlock();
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

std::atomic<std::uint64_t> g_session_counter{0};

std::string utc_now_text() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // A clock set before 1970 is read as the epoch, since a negative remainder would spoil the
  // millisecond field. A time of 1234 ms gives "1970-01-01T00:00:01.234Z".
  if (now < system_clock::time_point{}) now = system_clock::time_point{};
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms.count() % 1000);
}

}  // namespace

void set_session_store(std::shared_ptr<SessionStore> store) {
  store_slot().set(std::move(store));
}
std::shared_ptr<SessionStore> current_session_store() {
  return store_slot().get();
}
void set_session_inferer(std::shared_ptr<SessionInferer> inferer) {
  inferer_slot().set(std::move(inferer));
}
std::shared_ptr<SessionInferer> current_session_inferer() {
  return inferer_slot().get();
}

std::optional<ResolvedSession> resolve_session_id(
    const std::optional<std::string>& explicit_id,
    const std::vector<LanguageModelPromptMessage>& messages) {
  // An installed inferer has the last word: when it returns none, the explicit id is not used
  // instead.
  if (auto inferer = current_session_inferer()) return inferer->infer(explicit_id, messages);
  if (explicit_id) return ResolvedSession{*explicit_id, SessionSource::Explicit};
  return std::nullopt;
}

SessionCall record_session_call(SessionStore& store, std::string_view session_id,
                                std::optional<std::string_view> call_id, SessionSource source) {
  return store.record_call(session_id, call_id, source);
}

std::string new_session_call_id() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto ns = since.count() < 0 ? 0 : duration_cast<nanoseconds>(since).count();
  // The counter keeps ids apart when two calls read the same nanosecond.
  return fmt::format("call-{}-{}", ns, g_session_counter.fetch_add(1));
}

SessionCall MemorySessionStore::record_call(std::string_view session_id,
                                            std::optional<std::string_view> call_id,
                                            SessionSource source) {
  SessionCall call{call_id ? std::string(*call_id) : new_session_call_id(), 0, utc_now_text()};
  std::lock_guard lock(mutex_);
  // The source is kept from the session's first call; later calls with another source leave it
  // unchanged.
  auto it = sessions_.find(session_id);
  if (it == sessions_.end())
    it = sessions_.emplace(std::string(session_id), Entry{source, {}}).first;
  const std::size_t count = it->second.calls.size();
  // The step is the count before this call is added, so a third call gets 2; a count beyond 32
  // bits stays at the maximum.
  call.step = count > std::numeric_limits<std::uint32_t>::max()
                  ? std::numeric_limits<std::uint32_t>::max()
                  : static_cast<std::uint32_t>(count);
  it->second.calls.push_back(call);
  return call;
}

std::optional<MemorySessionStore::Entry> MemorySessionStore::session(
    std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qelvo::core
