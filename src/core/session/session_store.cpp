/*
 * Keeps a bounded in-memory record of calls grouped by session. sessions_ holds the entries and
 * order_ ranks the same ids by use; both change under mutex_ and must name the same sessions,
 * since eviction takes its victim from order_. The free query functions hold a shared_ptr to the
 * installed store while they read it.
 */
#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/recording/clock_text.hpp"
#include "core/session/session.hpp"

namespace qelvo::core {

namespace {
std::atomic<std::uint64_t> g_session_counter{0};
}  // namespace

std::string new_session_call_id() {
  // The counter keeps ids apart when two calls read the same nanosecond.
  return fmt::format("call-{}-{}", unix_nanos_now(), g_session_counter.fetch_add(1));
}

void SessionStore::mark_used(std::string_view session_id) {
  if (auto it = std::find(order_.begin(), order_.end(), session_id); it != order_.end()) {
    order_.erase(it);
  }
  order_.emplace_back(session_id);
}

SessionCall SessionStore::record_call(std::string_view session_id,
                                      std::optional<std::string_view> call_id,
                                      SessionSource source) {
  std::lock_guard lock(mutex_);
  // Must come before the eviction below: a new id goes to the back, so with 256 sessions stored
  // order_ briefly holds 257 ids and its front is an older session, not this one.
  mark_used(session_id);
  auto it = sessions_.find(std::string(session_id));
  if (it == sessions_.end()) {
    if (sessions_.size() >= kMaxSessions) {
      sessions_.erase(order_.front());
      order_.pop_front();
    }
    it = sessions_.emplace(std::string(session_id), Entry{{}, 0, source}).first;
  }
  Entry& entry = it->second;
  constexpr std::uint64_t max_step = std::numeric_limits<std::uint32_t>::max();
  // next_step has 64 bits and step 32, so step stays at 4294967295 instead of wrapping to 0.
  SessionCall call{call_id ? std::string(*call_id) : new_session_call_id(),
                   static_cast<std::uint32_t>(std::min(entry.next_step, max_step)), utc_now_text()};
  ++entry.next_step;
  // Steps are not renumbered: after 65 calls the entry holds steps 1 to 64.
  if (entry.calls.size() >= kMaxCalls) entry.calls.pop_front();
  entry.calls.push_back(call);
  return call;
}

std::vector<SessionCall> SessionStore::calls(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(session_id));
  // Returns before mark_used, which would put an id without an entry into order_.
  if (it == sessions_.end()) return {};
  mark_used(session_id);
  return {it->second.calls.begin(), it->second.calls.end()};
}

std::vector<SessionView> SessionStore::sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionView> out;
  out.reserve(sessions_.size());
  for (const auto& [id, entry] : sessions_) {
    out.push_back(SessionView{id, entry.source, {entry.calls.begin(), entry.calls.end()}});
  }
  return out;
}

std::shared_ptr<SessionStore> new_session_store() {
  return std::make_shared<SessionStore>();
}

SessionCall record_session_call(SessionStore& store, std::string_view session_id,
                                std::optional<std::string_view> call_id, SessionSource source) {
  return store.record_call(session_id, call_id, source);
}

std::vector<SessionCall> query_session_calls(std::string_view session_id) {
  auto store = current_session_store();
  return store ? store->calls(session_id) : std::vector<SessionCall>{};
}

std::vector<SessionView> query_sessions() {
  auto store = current_session_store();
  return store ? store->sessions() : std::vector<SessionView>{};
}

}  // namespace qelvo::core
