#pragma once
// The input of a tool call whose arguments arrive as text (the chat-completions protocols).

#include <string>

#include "core/json/value.hpp"

namespace qelvo::adapter {

// The arguments parsed as one JSON value; {} when there are none (some OpenAI-compatible services
// leave "arguments" out for a call without parameters); otherwise, when they are no JSON, the text
// itself as a JSON string.
[[nodiscard]] json::Value tool_input_from_arguments(const std::string& arguments);

}  // namespace qelvo::adapter
