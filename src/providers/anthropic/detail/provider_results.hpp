#pragma once

// Tool results inside assistant messages stand for tools the provider ran itself (server tools,
// remote MCP tools); a continued conversation sends them back as the API's result blocks, and
// the calls marked provider-executed as the API's server or MCP tool-use blocks.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/prompt.hpp"
#include "providers/anthropic/detail/message_part.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"

namespace qelvo::providers::anthropic {

using McpCallIds = std::unordered_set<std::string>;

// The ids of the assistant tool calls marked "anthropic": {"type": "mcp-tool-use"}.
[[nodiscard]] McpCallIds collect_mcp_call_ids(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

// The "server_tool_use" block of a provider-executed call (of the assistant message at
// `message_index`), under Anthropic's name of the tool, or its "mcp_tool_use" block when the call
// is marked as an MCP one.
[[nodiscard]] json::Value convert_provider_executed_call(
    const core::ContentPart::ToolCall& part, std::size_t message_index, bool is_last_part,
    const std::optional<json::Value>& message_options, const ToolNameMapping& names,
    PromptConversionState& state);

// Whether a tool result given in an assistant message is one of the provider's own: marked
// provider-executed, the result of an MCP call, or named after a server tool whose result block
// convert_provider_executed_result writes. Any other is the result of one of the caller's tools.
[[nodiscard]] bool is_provider_result(const core::ContentPart::ToolResult& part,
                                      const McpCallIds& mcp_ids, const ToolNameMapping& names);

// The result block of one such part, or none (the part is dropped with a warning).
[[nodiscard]] std::optional<json::Value> convert_provider_executed_result(
    const core::ContentPart::ToolResult& part, bool is_last_part,
    const std::optional<json::Value>& message_options, const McpCallIds& mcp_ids,
    const ToolNameMapping& names, PromptConversionState& state);

}  // namespace qelvo::providers::anthropic
