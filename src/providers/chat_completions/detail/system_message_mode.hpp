#pragma once

namespace qelvo::providers::chat_completions {

// How the system messages of a prompt travel in a chat-completions request: as "system"
// messages, as "developer" messages (what reasoning models expect), or not at all.
enum class SystemMessageMode { system, developer, remove };

}  // namespace qelvo::providers::chat_completions
