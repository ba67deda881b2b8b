#pragma once
// Sessions group model calls (the turns of one conversation). The generation core meets them
// through two process-wide slots: a session store that registers each call under its session,
// and an inferer that picks a session for calls that name none. Both are off until installed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/prompt.hpp"

namespace qelvo::core {

enum class SessionSource : std::uint8_t { Explicit, Inferred };

// One call of a session; `step` counts the session's calls from 0.
struct SessionCall {
  std::string call_id;
  std::uint32_t step = 0;
  std::string recorded_at;  // UTC, RFC 3339 with milliseconds
  friend bool operator==(const SessionCall&, const SessionCall&) = default;
};

struct ResolvedSession {
  std::string session_id;
  SessionSource source = SessionSource::Explicit;
  friend bool operator==(const ResolvedSession&, const ResolvedSession&) = default;
};

// Registers calls under their sessions. Shared; safe to call from many tasks at once.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Registers one call and returns what was stored. Without a call id (an unrecorded call) the
  // store makes one of its own.
  virtual SessionCall record_call(std::string_view session_id,
                                  std::optional<std::string_view> call_id,
                                  SessionSource source) = 0;
};

// Chooses a session for a call. Shared; safe to call from many tasks at once.
class SessionInferer {
 public:
  virtual ~SessionInferer() = default;
  // Sees every call's prompt, with the caller's explicit id when there is one.
  virtual std::optional<ResolvedSession> infer(
      const std::optional<std::string>& explicit_id,
      const std::vector<LanguageModelPromptMessage>& messages) = 0;
};

void set_session_store(std::shared_ptr<SessionStore> store);
[[nodiscard]] std::shared_ptr<SessionStore> current_session_store();
void set_session_inferer(std::shared_ptr<SessionInferer> inferer);
[[nodiscard]] std::shared_ptr<SessionInferer> current_session_inferer();

// The call's session: the inferer's choice when one is installed, else the explicit id, else
// none.
[[nodiscard]] std::optional<ResolvedSession> resolve_session_id(
    const std::optional<std::string>& explicit_id,
    const std::vector<LanguageModelPromptMessage>& messages);

// `store.record_call`, the seam the generation core calls.
SessionCall record_session_call(SessionStore& store, std::string_view session_id,
                                std::optional<std::string_view> call_id, SessionSource source);

// "call-" + Unix nanoseconds + "-" + a sequence number of the session counter (not the
// recorder's call-id counter).
[[nodiscard]] std::string new_session_call_id();

// A store that keeps every session in memory without limits; for tests and for inspecting which
// calls the core registered.
class MemorySessionStore final : public SessionStore {
 public:
  struct Entry {
    SessionSource source = SessionSource::Explicit;
    std::vector<SessionCall> calls;
  };

  SessionCall record_call(std::string_view session_id, std::optional<std::string_view> call_id,
                          SessionSource source) override;

  // A copy of the session, or none when it was never used.
  std::optional<Entry> session(std::string_view session_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
};

}  // namespace qelvo::core
