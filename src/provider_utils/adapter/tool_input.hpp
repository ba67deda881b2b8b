#pragma once
// The input of a tool call: read from the arguments text of the chat-completions protocols, and
// sent to the APIs whose call input is a JSON object.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/output.hpp"

namespace qelvo::adapter {

// The arguments parsed as one JSON value; {} when there are none (some OpenAI-compatible services
// leave "arguments" out for a call without parameters); otherwise, when they are no JSON, the text
// itself as a JSON string.
[[nodiscard]] json::Value tool_input_from_arguments(const std::string& arguments);

// The input of `call`, of the assistant message at `message_index`, for an API that takes only a
// JSON object there (Anthropic's tool_use input, Converse's toolUse input, Gemini's functionCall
// args): an object as it is; any other value (a model's arguments cut short, kept as their text)
// as {"rawInvalidInput": value}, with a Compatibility "tool_call" warning added to `warnings`
// that names the call.
[[nodiscard]] json::Value object_tool_input(std::string_view provider,
                                            const core::ContentPart::ToolCall& call,
                                            std::size_t message_index,
                                            std::vector<core::Warning>& warnings);

}  // namespace qelvo::adapter
