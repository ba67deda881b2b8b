#pragma once
// Sessions group model calls (the turns of one conversation). The generation core meets them
// through two process-wide slots, both empty until installed: a session store that registers each
// call under its session, and an inferer that picks a session for calls that name none (a call
// whose prompt extends a recent call's prompt joins that call's session).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::core {

enum class SessionSource : std::uint8_t { Explicit, Inferred };

// One call of a session; `step` counts the session's calls from 0.
struct SessionCall {
  std::string call_id;
  std::uint32_t step = 0;
  std::string recorded_at;  // UTC, 2025-03-04T09:05:03.007Z
  friend bool operator==(const SessionCall&, const SessionCall&) = default;
};

// One session as listed: its source is that of the call that created its entry.
struct SessionView {
  std::string session_id;
  SessionSource source = SessionSource::Explicit;
  std::vector<SessionCall> calls;  // oldest first
  friend bool operator==(const SessionView&, const SessionView&) = default;
};

struct ResolvedSession {
  std::string session_id;
  SessionSource source = SessionSource::Explicit;
  friend bool operator==(const ResolvedSession&, const ResolvedSession&) = default;
};

// At most 256 sessions (the least recently used one goes first) of at most 64 calls each (the
// oldest call goes first). Safe to call from many threads; every operation holds one lock, which
// is guarded across fork().
class SessionStore {
 public:
  static constexpr std::size_t kMaxSessions = 256;
  static constexpr std::size_t kMaxCalls = 64;

  // Registers one call and returns a copy of what was stored. Without a call id (an unrecorded
  // call) the store makes one of its own.
  SessionCall record_call(std::string_view session_id, std::optional<std::string_view> call_id,
                          SessionSource source);
  // The session's calls in step order; a query counts as a use of the session.
  std::vector<SessionCall> calls(std::string_view session_id);
  // Every session, in no particular order.
  std::vector<SessionView> sessions() const;

 private:
  struct Entry {
    std::deque<SessionCall> calls;
    std::uint64_t next_step = 0;
    SessionSource source = SessionSource::Explicit;
  };
  void mark_used(std::string_view session_id);

  mutable ForkGuardedMutex mutex_{ForkRank::Sessions};
  std::unordered_map<std::string, Entry> sessions_;
  std::deque<std::string> order_;  // least recently used first
};

// Remembers the 64 most recent prompts with their sessions. A disabled inferer still remembers
// prompts that came with an explicit session id but never chooses a session. Its lock is guarded
// across fork().
class SessionInferer {
 public:
  static constexpr std::size_t kCapacity = 64;

  explicit SessionInferer(bool enabled) : enabled_(enabled) {}

  std::optional<ResolvedSession> infer(const std::optional<std::string>& explicit_id,
                                       const std::vector<LanguageModelPromptMessage>& messages);

 private:
  struct Remembered {
    std::vector<LanguageModelPromptMessage> messages;
    std::string session_id;
  };
  void remember(const std::vector<LanguageModelPromptMessage>& messages, std::string session_id);

  ForkGuardedMutex mutex_{ForkRank::Sessions};
  std::deque<Remembered> recent_;  // newest first
  const bool enabled_;
};

[[nodiscard]] std::shared_ptr<SessionStore> new_session_store();
// Replaces the installed store (none empties the slot, for tests).
void set_session_store(std::shared_ptr<SessionStore> store);
[[nodiscard]] std::shared_ptr<SessionStore> current_session_store();
// Installs a new inferer with no memory; the nullptr overload empties the slot (for tests).
void set_session_inferer(bool enabled);
void set_session_inferer(std::shared_ptr<SessionInferer> inferer);
[[nodiscard]] std::shared_ptr<SessionInferer> current_session_inferer();

// Once per process, at the first resolution: QELVO_SESSION_INFER exactly "1" installs an enabled
// inferer when none is installed yet.
void session_infer_from_env();

// The call's session: the inferer's choice when one is installed, else the explicit id, else
// none.
[[nodiscard]] std::optional<ResolvedSession> resolve_session_id(
    const std::optional<std::string>& explicit_id,
    const std::vector<LanguageModelPromptMessage>& messages);

// `store.record_call`, the seam the generation core calls.
SessionCall record_session_call(SessionStore& store, std::string_view session_id,
                                std::optional<std::string_view> call_id, SessionSource source);

// The calls of one session of the installed store (empty without a store or session).
[[nodiscard]] std::vector<SessionCall> query_session_calls(std::string_view session_id);
// Every session of the installed store (empty without a store).
[[nodiscard]] std::vector<SessionView> query_sessions();

// "call-" + Unix nanoseconds + "-" + a sequence number of the session counter (not the
// recorder's call-id counter).
[[nodiscard]] std::string new_session_call_id();

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Enum<core::SessionSource> {
  static constexpr std::array<std::string_view, 2> names{"Explicit", "Inferred"};
};

template <>
struct Record<core::SessionCall> {
  using R = core::SessionCall;
  static constexpr std::string_view name = "SessionCall";
  static constexpr auto fields = std::tuple{field("call_id", &R::call_id), field("step", &R::step),
                                            field("recorded_at", &R::recorded_at)};
};

template <>
struct Record<core::SessionView> {
  using R = core::SessionView;
  static constexpr std::string_view name = "SessionView";
  static constexpr auto fields = std::tuple{field("session_id", &R::session_id),
                                            field("source", &R::source), field("calls", &R::calls)};
};

}  // namespace qelvo::json
