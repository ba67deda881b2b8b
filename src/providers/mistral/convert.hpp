#pragma once

// One call of the Mistral chat model as the JSON body of a chat-completions request. A setting
// without a Mistral form is left out with a warning in `warnings` (when given); building fails
// only for a file Mistral cannot take.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"

namespace qelvo::providers::mistral {

[[nodiscard]] core::Result<json::Value> build_mistral_chat_request(
    std::string_view model_id, const core::CallOptions& options, bool stream,
    std::vector<core::Warning>* warnings = nullptr);

struct MistralTools {
  json::Array tools;
  // "auto", "none", "any" (a tool is required) or {"type": "function", "function": {"name"}}.
  json::Value tool_choice;
};

// nullopt without function tools. Every function tool is sent; a named choice names its tool.
[[nodiscard]] std::optional<MistralTools> prepare_mistral_tools(
    const std::vector<const core::FunctionTool*>& tools, const core::ToolChoice& choice);

}  // namespace qelvo::providers::mistral
