#pragma once

// The core prompt as the "messages" array of a Mistral chat-completions request.

#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::mistral::detail {

// Never fails: parts Mistral cannot take become null items of a user message or are dropped. An
// assistant message that ends the prompt is marked "prefix": true.
[[nodiscard]] json::Array convert_mistral_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

// One item of a user message's "content" array (null for a part without a Mistral form).
[[nodiscard]] json::Value convert_mistral_user_part(const core::ContentPart& part);

}  // namespace qelvo::providers::mistral::detail
