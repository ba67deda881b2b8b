#pragma once

// The walk over a call's prompt: system text, user/tool and assistant turns (consecutive
// messages of one side merged into one turn), and the trim of a trailing assistant text.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "providers/anthropic/detail/betas.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"

namespace qelvo::providers::anthropic {

struct ConvertedPrompt {
  std::optional<json::Array> system;  // absent when the prompt has no system block
  json::Array messages;
  std::vector<std::size_t> origins;     // the prompt index each message of `messages` begins with
  std::vector<core::Warning> warnings;  // the walk's, then the cache-control refusals
  BetaSet betas;
};

// Fails for a part with no place where it stands (adapter::refuse_misplaced_parts). A result of
// the caller's tools given in an assistant message opens the user turn after it, warned about;
// the files of an assistant message are left out, warned about (the API takes none there).
[[nodiscard]] core::Result<ConvertedPrompt> convert_prompt_to_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt, bool thinking_enabled,
    const ToolNameMapping& names);

// The text without leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string trim_unicode_white_space(std::string_view text);

}  // namespace qelvo::providers::anthropic
