#pragma once

// The tools Anthropic defines itself (shell, editor, computer use, web search and fetch, code
// execution, memory, tool search, advisor) and the two-way map between the names a caller gives
// them and the fixed names Anthropic knows them by.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/tool.hpp"
#include "providers/anthropic/detail/betas.hpp"

namespace qelvo::providers::anthropic {

struct ToolNameMapping {
  std::unordered_map<std::string, std::string> caller_to_provider;
  std::unordered_map<std::string, std::string> provider_to_caller;
};

// The tool object of a known identifier ("anthropic.web_search_20250305", ...), after adding its
// beta name; nothing (and no beta) for an unknown one. Missing arguments are written as null.
[[nodiscard]] std::optional<json::Value> prepare_provider_defined_tool(std::string_view id,
                                                                       const json::Value& args,
                                                                       BetaSet& betas);

// A copy of `args[key]`, or null when `args` is no object or lacks the key.
[[nodiscard]] json::Value get_tool_arg(const json::Value& args, std::string_view key);

// Over the provider-defined tools with known identifiers; a later tool wins a shared key.
[[nodiscard]] ToolNameMapping map_provider_tool_names(
    const std::optional<std::vector<core::Tool>>& tools);

// The caller's name for an Anthropic tool name, or the name itself.
[[nodiscard]] std::string_view lookup_tool_name(const ToolNameMapping& mapping,
                                                std::string_view name);

}  // namespace qelvo::providers::anthropic
