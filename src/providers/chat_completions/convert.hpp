#pragma once

// The standardised prompt as the "messages" of a chat-completions request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/prompt.hpp"
#include "providers/chat_completions/detail/system_message_mode.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

// Converts every message in order; a system message follows `mode`, an assistant message the
// profile's form. The first content part the endpoint cannot take fails the whole conversion
// with an invalid-argument error naming `provider`, before anything is sent.
[[nodiscard]] core::Result<json::Array> convert_chat_messages(
    const std::vector<core::LanguageModelPromptMessage>& messages, SystemMessageMode mode,
    const ProviderProfile& profile, std::string_view provider);

}  // namespace qelvo::providers::chat_completions
