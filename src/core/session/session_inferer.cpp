/*
 * Picks a call's session by comparing its prompt with remembered ones. resolve_session_id applies
 * the environment setting first, then defers to the installed inferer, whose infer searches and
 * updates its list under one lock. Without an inferer, only an explicit id gives a session.
 */
#include <utility>

#include "core/session/session.hpp"

namespace qelvo::core {

void SessionInferer::remember(const std::vector<LanguageModelPromptMessage>& messages,
                              std::string session_id) {
  if (recent_.size() >= kCapacity) recent_.pop_back();
  recent_.push_front(Remembered{messages, std::move(session_id)});
}

std::optional<ResolvedSession> SessionInferer::infer(
    const std::optional<std::string>& explicit_id,
    const std::vector<LanguageModelPromptMessage>& messages) {
  std::lock_guard lock(mutex_);
  if (explicit_id) {
    remember(messages, *explicit_id);
    return ResolvedSession{*explicit_id, SessionSource::Explicit};
  }
  if (!enabled_) return std::nullopt;
  std::optional<std::string> found;
  // Newest first, so the latest matching prompt wins: after [A] and then [A, B], a call with [A,
  // B, C] joins the session of [A, B].
  for (const Remembered& entry : recent_) {
    // A remembered prompt that the new one starts with (or equals) gives its session.
    if (entry.messages.size() > messages.size()) continue;
    if (std::equal(entry.messages.begin(), entry.messages.end(), messages.begin())) {
      found = entry.session_id;
      break;
    }
  }
  std::string session_id = found ? std::move(*found) : "auto-" + new_session_call_id();
  // Storing the new prompt as well lets the next turn match this one.
  remember(messages, session_id);
  return ResolvedSession{std::move(session_id), SessionSource::Inferred};
}

std::optional<ResolvedSession> resolve_session_id(
    const std::optional<std::string>& explicit_id,
    const std::vector<LanguageModelPromptMessage>& messages) {
  session_infer_from_env();
  if (auto inferer = current_session_inferer()) return inferer->infer(explicit_id, messages);
  if (explicit_id) return ResolvedSession{*explicit_id, SessionSource::Explicit};
  return std::nullopt;
}

}  // namespace qelvo::core
