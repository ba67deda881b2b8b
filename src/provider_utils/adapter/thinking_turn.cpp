/*
 * Walks the messages from the end and lets the last assistant message alone decide, using the
 * predicates the provider passes in for its own block format. The warning text is built
 * separately.
 */
#include "provider_utils/adapter/thinking_turn.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qelvo::adapter {

std::optional<std::size_t> unthought_tool_turn(std::span<const json::Value> messages,
                                               const TurnBlockForm& form) {
  // The test runs before the decrement, so `at` goes from size - 1 down to 0 and an empty span
  // skips the loop. For user, assistant with a tool call, user, the answer can only be 1.
  for (std::size_t at = messages.size(); at-- > 0;) {
    const json::Value* role = messages[at].find("role");
    if (!role || !role->is_string() || role->as_string() != "assistant") continue;
    const json::Value* content = messages[at].find("content");
    if (!content || !content->is_array()) return std::nullopt;
    const json::Array& blocks = content->as_array();
    // Also true for an empty array, so front() below has a block to read.
    if (std::ranges::none_of(blocks, form.tool_call)) return std::nullopt;
    if (form.thinking(blocks.front())) return std::nullopt;
    return at;
  }
  return std::nullopt;
}

core::Warning thinking_off_for_turn(std::string_view provider, std::size_t index) {
  return core::Warning::unsupported(
      "thinking",
      fmt::format("{} takes thinking on only when the final assistant message that calls tools "
                  "starts with Claude's signed thinking: the assistant message at prompt index {} "
                  "does not (another provider's turn, or one whose thinking was left out), so "
                  "this call is sent with thinking off",
                  provider, index));
}

}  // namespace qelvo::adapter
