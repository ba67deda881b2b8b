#pragma once

// The core prompt as the "messages" array of an xAI chat-completions request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::xai::detail {

// Converts every message in order, each part where chat_completions::place_messages puts it. A
// user message fails for a file-like part that is not an image (unsupported functionality) or a
// file reference without an "xai" entry (invalid argument), an assistant message for a file. The
// first failure ends the conversion. An assistant's reasoning goes back as its
// "reasoning_content"; a tool result's error flag, which xAI has no field for, is warned about in
// `warnings`.
[[nodiscard]] core::Result<json::Array> convert_xai_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    std::vector<core::Warning>& warnings);

}  // namespace qelvo::providers::xai::detail
