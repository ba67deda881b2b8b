#pragma once

// The call's tools and tool choice in their Anthropic form, with the warnings and beta names
// they give rise to.

#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "providers/anthropic/detail/betas.hpp"

namespace qelvo::providers::anthropic {

struct ToolFlags {
  bool disable_parallel_tool_use = false;
  bool structured_outputs = false;
  bool eager_input_streaming = false;
};

struct PreparedTools {
  std::vector<core::Warning> warnings;
  std::optional<json::Array> tools;  // absent: no "tools" key (an empty list is still written)
  std::optional<json::Value> tool_choice;
  BetaSet betas;
};

// Fails for a tool's Anthropic setting of the wrong type.
[[nodiscard]] core::Result<PreparedTools> prepare_anthropic_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& tool_choice,
    const ToolFlags& flags);

// For a call that declares no tools: the tools the conversation's tool_use blocks call, declared
// with a schema that takes any object and the tool choice "none", with a warning naming them.
// Nothing when the converted `messages` hold no tool_use or tool_result block.
void declare_history_tools(const json::Array& messages, PreparedTools& tools);

}  // namespace qelvo::providers::anthropic
