#pragma once

// The core prompt as the "messages" array of a Mistral chat-completions request.

#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::mistral::detail {

// Each part goes where chat_completions::place_messages puts it, and an assistant message that
// ends the request is marked "prefix": true (one with tool results is followed by them). Images and
// PDF documents go inline as data URLs or by their URL; a file Mistral cannot take (another media
// type, a stored file reference) fails with an invalid-argument error before anything is sent. An
// assistant's reasoning goes back as "thinking" chunks of its content; a tool result's error flag,
// which Mistral has no field for, is warned about in `warnings`.
[[nodiscard]] core::Result<json::Array> convert_mistral_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::vector<core::Warning>& warnings);

// One item of a user message's "content" array: a text or a file; nothing for any other part.
[[nodiscard]] core::Result<std::optional<json::Value>> convert_mistral_user_part(
    const core::ContentPart& part);

}  // namespace qelvo::providers::mistral::detail
