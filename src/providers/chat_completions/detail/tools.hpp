#pragma once

// The "tools" and "tool_choice" members of a chat-completions request.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

struct PreparedTools {
  std::optional<json::Value> tools;        // an array; absent when nothing is sent
  std::optional<json::Value> tool_choice;  // never present without tools
  std::vector<core::Warning> warnings;
};

// The function tools of the call's tool list, in order; absent without a list. The pointers
// borrow from `tools`.
[[nodiscard]] std::optional<std::vector<const core::FunctionTool*>> collect_function_tools(
    const std::optional<std::vector<core::Tool>>& tools);

// The OpenAI form: without function tools nothing is sent, not even a named tool choice. A named
// choice is sent as given, without checking it against the tools.
[[nodiscard]] PreparedTools prepare_openai_tools(
    const std::optional<std::vector<const core::FunctionTool*>>& tools,
    const core::ToolChoice& tool_choice);

// The form of an endpoint that also takes the provider-defined browser search of its profile, on
// the models the profile names; function tools always come first. Other provider-defined tools
// are left out with a warning.
[[nodiscard]] PreparedTools prepare_browser_search_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& tool_choice,
    const ProviderProfile& profile, std::string_view model_id);

// What the request builder sends: nothing (with a warning when the call had tools) for an
// endpoint without tool support, the browser-search form for a profile that names that tool,
// else the OpenAI form, where provider-defined tools are left out with a warning. A tool's
// fields the form has no place for are warned about naming `provider`.
[[nodiscard]] PreparedTools prepare_chat_tools(const std::optional<std::vector<core::Tool>>& tools,
                                               const core::ToolChoice& tool_choice,
                                               const ProviderProfile& profile,
                                               std::string_view model_id,
                                               std::string_view provider);

}  // namespace qelvo::providers::chat_completions
