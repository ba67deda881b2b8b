/*
 * Judges where prompt parts may stand while a provider's request body is written. A part its role
 * cannot hold becomes an error through `refuse_misplaced_parts`, whereas a tool result given in
 * another message gets a new position from `ToolResultSlots`. That class remembers the body length
 * at which each prompt message's output ended: `begin` records these ends in prompt order, `slot`
 * reads them, and `inserted` shifts them after an insertion. Skipping a call leaves later
 * positions wrong.
 */
#include "provider_utils/adapter/part_placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace qelvo::adapter {

namespace {

// Where a part that cannot stand in a message of `role` goes instead; empty where it may stand.
std::string_view misplacement(const core::ContentPart& part, core::MessageRole role) {
  const bool user = role == core::MessageRole::User;
  // Roles other than user and system are let through whole, whatever parts they hold.
  if (!user && role != core::MessageRole::System) return {};
  if (std::holds_alternative<core::ContentPart::ToolCall>(part))
    return "a tool call is the model's, and goes in an assistant message";
  if (std::holds_alternative<core::ContentPart::Reasoning>(part))
    return "reasoning is the model's, and goes back in an assistant message";
  // Tool results and files in a user message pass: a result there is not an error, as
  // `ToolResultSlots` can place it.
  if (user) return {};
  if (std::holds_alternative<core::ContentPart::ToolResult>(part))
    return "a tool result goes in a tool message";
  if (core::is_file_part(part)) return "files go in user messages only";
  return {};  // the system's text
}

}  // namespace

core::Result<void> refuse_misplaced_parts(std::string_view provider,
                                          const core::LanguageModelPromptMessage& message,
                                          std::size_t index) {
  for (const core::ContentPart& part : message.content) {
    const std::string_view why = misplacement(part, message.role);
    if (why.empty()) continue;
    return std::unexpected(core::CoreError::unsupported_functionality(
        fmt::format("{} cannot take the {} part of the {} message at prompt index {}: {}", provider,
                    part.type_tag(), core::role_name(message.role), index, why)));
  }
  return {};
}

core::Result<void> refuse_misplaced_parts(
    std::string_view provider, const std::vector<core::LanguageModelPromptMessage>& prompt) {
  // Stops at the first refused message, so a prompt with several misplaced parts reports the
  // earliest one.
  for (std::size_t index = 0; index < prompt.size(); ++index)
    if (core::Result<void> refused = refuse_misplaced_parts(provider, prompt[index], index);
        !refused)
      return refused;
  return {};
}

// `before` only picks a word of the text; the caller chooses the actual position.
core::Warning moved_tool_result(std::string_view provider,
                                const core::content_part::ToolResult& result,
                                core::MessageRole role, std::size_t index, std::string_view home,
                                bool before) {
  return core::Warning::compatibility(
      "tool_result",
      fmt::format("{} takes tool results in {}s only: the result of call `{}` in the {} message "
                  "at prompt index {} is sent as a {} {} it",
                  provider, home, result.tool_call_id, core::role_name(role), index, home,
                  before ? "before" : "after"));
}

// The prompt is held by reference and both names as views, so what they refer to must outlive this
// object.
ToolResultSlots::ToolResultSlots(const std::vector<core::LanguageModelPromptMessage>& prompt,
                                 std::string_view provider, std::string_view home)
    : prompt_(prompt), provider_(provider), home_(home), ends_(prompt.size(), 0) {}

// Records `written` as the end of every message before `index` that has none yet. After `begin(1,
// 1)`, a call `begin(3, 2)` sets the ends of messages 1 and 2 to 2, so a message that was passed
// over still gets an end. Repeating an index changes nothing.
void ToolResultSlots::begin(std::size_t index, std::size_t written) {
  for (; begun_ < index && begun_ < ends_.size(); ++begun_)
    ends_[begun_] = written;
}

ToolResultSlots::Slot ToolResultSlots::slot(const core::content_part::ToolResult& result,
                                            std::size_t index, std::size_t written) const {
  const core::MessageRole role = prompt_[index].role;
  const auto holds_call = [&result](const core::LanguageModelPromptMessage& message) {
    return message.role == core::MessageRole::Assistant &&
           std::ranges::any_of(message.content, [&result](const core::ContentPart& part) {
             const auto* call = std::get_if<core::ContentPart::ToolCall>(&part);
             return call != nullptr && call->tool_call_id == result.tool_call_id;
           });
  };
  // Counts down from `index` itself to 0, testing before the decrement so that the unsigned
  // counter never wraps in the body; the latest message holding the call wins.
  for (std::size_t t = index + 1; t-- > 0;) {
    if (!holds_call(prompt_[t])) continue;
    // Beside its own message, or in the user message just after its call: where it goes anyway.
    if (t == index || (role == core::MessageRole::User && t + 1 == index)) break;
    // `ends_[t]` is set only if `begin(index, ...)` ran first, since t is below `index` here. With
    // an assistant call at 0, a user text at 1 and its result in user message 2, one body message
    // each, the end of message 0 is 1, so the result goes between the two.
    return {ends_[t], core::Warning::compatibility(
                          "tool_result",
                          fmt::format("{} takes tool results in {}s only: the result of call `{}` "
                                      "in the {} message at prompt index {} is sent as a {} after "
                                      "the assistant message at prompt index {}, which holds its "
                                      "call",
                                      provider_, home_, result.tool_call_id, core::role_name(role),
                                      index, home_, t))};
  }
  // Reached when no message holds the call or the result already stands beside it: the place is
  // the current end of the body.
  return {written, moved_tool_result(provider_, result, role, index, home_,
                                     role == core::MessageRole::User)};
}

void ToolResultSlots::inserted(std::size_t position) {
  // The ends only grow along the prompt, so those at or past the position are the last ones: a
  // message appended at the body's end moves only the ends there, and a body of many tool
  // messages is written in time linear in them.
  const auto begun = ends_.begin() + static_cast<std::ptrdiff_t>(begun_);
  // An end equal to the position moves too, so a second result for the same call lands after the
  // first: with ends 1 and 2, an insertion at 1 makes them 2 and 3. Entries from `begun_` on are
  // left alone, as `begin` will fill them from a body length that already counts the insertion.
  for (auto end = std::lower_bound(ends_.begin(), begun, position); end != begun; ++end)
    ++*end;
}

bool only_tool_results(const std::vector<core::ContentPart>& parts) {
  // The emptiness test is needed because `all_of` is true for an empty list.
  return !parts.empty() && std::ranges::all_of(parts, [](const core::ContentPart& part) {
    return std::holds_alternative<core::ContentPart::ToolResult>(part);
  });
}

core::Warning moved_system_message(std::string_view provider, std::size_t index,
                                   std::string_view place) {
  return core::Warning::compatibility(
      "system", fmt::format("{} takes system text before the conversation only: the system "
                            "message at prompt index {} is sent in {}, after the system text "
                            "before it",
                            provider, index, place));
}

}  // namespace qelvo::adapter
