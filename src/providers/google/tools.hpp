#pragma once

// A call's tools and tool choice as Gemini's "tools" list and "toolConfig", with a warning for
// every built-in tool the target model cannot take.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "providers/google/schema.hpp"

namespace qelvo::providers::google {

struct PreparedTools {
  std::vector<core::Warning> warnings;
  std::optional<json::Array> tools;        // each element has exactly one key
  std::optional<json::Value> tool_config;  // {"functionCallingConfig": {...}, ...}
};

// Function tools become one "functionDeclarations" object. Google's built-in tools ("google.*"
// ids) become their own objects when the model's generation takes them. Mixing both kinds needs
// Gemini 3; before it the built-in tools win and the function tools are dropped with a warning.
// An input schema that Gemini's schema form cannot hold goes as "parametersJsonSchema" in place of
// "parameters" (see RequestSchemas), and fails only when it is broken or when the request's
// schemas together inline too much. A strict tool makes the calls validated against their
// schemas: mode "VALIDATED" where the model may answer in text, "ANY" (validated already) where a
// call is forced. Input examples have no place in a declaration and are warned about.
[[nodiscard]] core::Result<PreparedTools> prepare_google_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice,
    std::string_view model_id, RequestSchemas& schemas);

// The function declaration of a function tool, keys "name", "description", "parameters" or
// "parametersJsonSchema" (left out when the schema converts to nothing); nothing for a
// provider-defined tool. `path` names its schema ("tools[2].input_schema").
[[nodiscard]] core::Result<std::optional<json::Value>> convert_google_tool(
    const core::Tool& tool, RequestSchemas& schemas, std::string_view path = "input_schema");

// Copies of the function tools of a list, in order; provider-defined tools are skipped.
[[nodiscard]] std::vector<core::FunctionTool> collect_function_tools(
    const std::vector<core::Tool>& tools);

}  // namespace qelvo::providers::google
