#pragma once

// The standardised prompt as the "messages" of a chat-completions request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "providers/chat_completions/detail/system_message_mode.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

// Converts every message in order; a system message follows `mode`, an assistant message the
// profile's form, and each part goes where place_messages (body.hpp) puts it. The first content
// part the endpoint cannot take fails the whole conversion with an error naming `provider`,
// before anything is sent. What a part holds that the messages have no field for (a tool
// result's error flag) and a tool result moved to a tool message are warned about in
// `warnings`, when given.
[[nodiscard]] core::Result<json::Array> convert_chat_messages(
    const std::vector<core::LanguageModelPromptMessage>& messages, SystemMessageMode mode,
    const ProviderProfile& profile, std::string_view provider,
    std::vector<core::Warning>* warnings = nullptr);

}  // namespace qelvo::providers::chat_completions
