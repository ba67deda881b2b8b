#pragma once

// The standardised prompt and the call's tools in Cohere's v2 chat shapes. A file part Cohere
// cannot take, or a part with no place where it stands (adapter::refuse_misplaced_parts), fails
// the prompt's conversion; a tool result given in a user or assistant message goes as a tool
// message beside it, warned about; a provider tool is dropped with a warning. Ids, names, media
// types and schemas pass through unchanged.

#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "core/types/tool.hpp"

namespace qelvo::providers::cohere {

struct CohereConvertedPrompt {
  json::Array messages;  // in prompt order; one tool message per tool result
  // The text files of the user messages as {"data": {"text", "title"?}}, in prompt order.
  json::Array documents;
  // What the prompt gives that Cohere has no place for, and its unknown provider keys.
  std::vector<core::Warning> warnings;
};

[[nodiscard]] core::Result<CohereConvertedPrompt> convert_cohere_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

struct CohereToolSettings {
  std::vector<core::Warning> warnings;     // one per provider tool, in tool order
  std::optional<json::Array> tools;        // present (maybe empty) once a tool converted
  std::optional<std::string> tool_choice;  // "NONE" or "REQUIRED"
  // True when a tool asks for strict calls (Cohere's one flag for every tool of the request).
  std::optional<bool> strict_tools;
};

[[nodiscard]] CohereToolSettings prepare_cohere_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice);

}  // namespace qelvo::providers::cohere
