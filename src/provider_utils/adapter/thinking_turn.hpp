#pragma once
// Claude with thinking on takes a conversation only when its final assistant message, where it
// calls tools, starts with Claude's own thinking. The Messages API answers any other with 400
// "messages.1.content.0.type: Expected `thinking` or `redacted_thinking`, but found `tool_use`.
// When `thinking` is enabled, a final `assistant` message must start with a thinking block
// (preceeding the lastmost set of `tool_use` and `tool_result` blocks). We recommend you include
// thinking blocks from previous turns. To avoid this requirement, disable `thinking`.", directly,
// on AWS, and behind Bedrock's Converse ("The model returned the following errors: ..."). Such a
// turn is another provider's, moved on, or Claude's own whose thinking stayed behind (a caller's
// history without it). The API's own text gives the way through: that call goes with thinking
// off, and says so. Each provider reads its own blocks; the rule and its warning are decided here
// once.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::adapter {

// How a body writes the blocks the rule looks at.
struct TurnBlockForm {
  bool (*thinking)(const json::Value& block);   // a thinking block, signed or redacted
  bool (*tool_call)(const json::Value& block);  // a call of the caller's tools
};

// The position in `messages` (each `{"role", "content": [blocks]}`) of the final assistant
// message when it calls tools and does not start with a thinking block: with thinking on, the API
// refuses the request. Nothing otherwise.
[[nodiscard]] std::optional<std::size_t> unthought_tool_turn(std::span<const json::Value> messages,
                                                             const TurnBlockForm& form);

// The Unsupported "thinking" warning of a call sent with thinking off for that turn, the
// assistant message at prompt index `index`: `<provider> takes thinking on only when the final
// assistant message that calls tools starts with Claude's signed thinking: the assistant message
// at prompt index 1 does not (...), so this call is sent with thinking off`.
[[nodiscard]] core::Warning thinking_off_for_turn(std::string_view provider, std::size_t index);

}  // namespace qelvo::adapter
