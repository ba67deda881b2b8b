#pragma once

// Pieces of a chat-completions request body that an endpoint with a body builder of its own
// writes as the protocol does: a function tool, an assistant's tool call, a JSON response
// format, and the warnings for what these records hold that the protocol has no field for.

#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "core/types/tool.hpp"

namespace qelvo::providers::chat_completions {

// {"type": "function", "function": {"name", "parameters", "description"?, "strict"?}}, with
// `parameters` as the tool's input schema.
[[nodiscard]] json::Value function_tool_json(const core::FunctionTool& tool,
                                             json::Value parameters);
[[nodiscard]] json::Value function_tool_json(const core::FunctionTool& tool);

// An assistant message's tool call: {"type": "function", "id", "function": {"name",
// "arguments"}}, the arguments the input as JSON text ("{}" for a null input); with `id_first`
// the id goes before the type.
[[nodiscard]] json::Value tool_call_json(const core::content_part::ToolCall& call,
                                         bool id_first = false);

// A tool call as an item of a content array: {"type": "tool_call", "id", "function": {"name",
// "arguments"}}.
[[nodiscard]] json::Value tool_call_item(const core::content_part::ToolCall& call);

// A JSON response format: {"type": "json_object"} without a schema, else {"type": "json_schema",
// "json_schema": {"schema", "name" ("response" by default), "description"?, "strict": `strict`}}.
[[nodiscard]] json::Value json_response_format(const core::ResponseFormatJson& format, bool strict);

// The warnings for what a function tool holds that the chat-completions tool has no field for
// (its `input_examples`), appended to `warnings`; `provider` names the API in the details.
void warn_unsent_tool_fields(const core::FunctionTool& tool, std::string_view provider,
                             std::vector<core::Warning>& warnings);

// The warning for a tool result marked `is_error`, which a chat-completions tool message has no
// field for: the result goes as it is. Nothing for a result not so marked.
void warn_unsent_result_fields(const core::content_part::ToolResult& result,
                               std::string_view provider, std::vector<core::Warning>& warnings);

}  // namespace qelvo::providers::chat_completions
