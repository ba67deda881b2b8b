#pragma once
// The Converse request body (the same for Converse and ConverseStream) and its tool
// configuration. Pure functions: nothing is sent and nothing fails; a setting that Converse does
// not take is left out with a warning.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "provider_utils/adapter/tool_call_ids.hpp"

namespace qelvo::providers::bedrock {

// Whether the model is one of Anthropic's Claude models, by its id, an inference profile's
// (`us.anthropic.claude-…`, `global.anthropic.claude-…`) or an ARN naming either.
[[nodiscard]] bool is_claude_model(std::string_view model_id);

// The toolUseIds the model takes: Claude's narrower form on the Claude models, Converse's own on
// the others.
[[nodiscard]] adapter::ToolCallIdRule bedrock_tool_call_ids(std::string_view model_id);

// {"messages", "system", "inferenceConfig", "additionalModelRequestFields", "toolConfig"}, each
// but "messages" only when it has something in it. A prompt message, a setting or a tool that is
// left out is reported in `warnings` when given. The reasoning effort becomes a "thinking" budget
// for the Claude models that think (minimal 1024, low 2048, medium 8192, high 16384, xhigh 32768
// tokens; "none" sends nothing), with a limit of 4096 tokens beside it when the call sets none;
// the "bedrock" option "reasoningConfig" wins over it. The body overrides are applied last.
// Fails for a file part Converse cannot take.
[[nodiscard]] core::Result<json::Value> build_bedrock_request(
    std::string_view model_id, const core::CallOptions& options,
    std::vector<core::Warning>* warnings = nullptr);

// {"tools": [...], "toolChoice": ...}, or an empty object when there is nothing to declare.
[[nodiscard]] json::Value prepare_bedrock_tools(
    const std::optional<std::vector<core::FunctionTool>>& tools, const core::ToolChoice& choice,
    std::string_view model_id);

}  // namespace qelvo::providers::bedrock
