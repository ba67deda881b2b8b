#pragma once
// Where a prompt part may stand, one rule for every provider. A user message holds what the user
// gives: a tool call or reasoning there is the model's, and no provider's user turn has a form for
// it. A system message holds text. (A tool message holds tool results, and a system message no
// file: the prompt's own check refuses those for every provider.) Such a part fails the call
// before anything is sent, with the kit's text naming the provider, the part, the message's role
// and its place in the prompt.
//
// A tool result stands where its provider takes one (a tool message, a user turn): given in
// another message, the provider sends it in its own place beside that message, and says so with
// `moved_tool_result`. A system message after the conversation has begun goes, where the provider
// has one system instruction only, with the system text before it, and `moved_system_message`
// says so.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/types/content_part.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::adapter {

// The first part of `message` (at `index` in the prompt) that has no place in a message of its
// role, as `<provider> cannot take the <kind> part of the <role> message at prompt index <index>:
// <where such a part goes>` (UnsupportedFunctionalityError); nothing for a message without one.
[[nodiscard]] core::Result<void> refuse_misplaced_parts(
    std::string_view provider, const core::LanguageModelPromptMessage& message, std::size_t index);

// The same for every message of a prompt, in order.
[[nodiscard]] core::Result<void> refuse_misplaced_parts(
    std::string_view provider, const std::vector<core::LanguageModelPromptMessage>& prompt);

// Compatibility "tool_result": `<provider> takes tool results in <home>s only: the result of call
// `<id>` in the <role> message at prompt index <index> is sent as a <home> before|after it`.
[[nodiscard]] core::Warning moved_tool_result(std::string_view provider,
                                              const core::content_part::ToolResult& result,
                                              core::MessageRole role, std::size_t index,
                                              std::string_view home, bool before);

// Where the results given outside their provider's place for them go, in a body whose messages
// are written in prompt order: right after the message that made the result's call (the latest
// assistant message at or before the message holding the result that holds the call), after
// what already follows it there; the APIs refuse a result anywhere else. A result whose call no
// message holds goes beside its own message, as `moved_tool_result` says. The body is a list of
// messages (or turns) `out`, and `home` what each provider calls its place (`tool message`,
// `user turn`).
//
// Before the writer writes the body's messages of the prompt message at `index` it calls
// `begin(index, out.size())`; for a moved result, `slot` gives the position in `out` and the
// warning, and once the writer has put one message at that position it calls `inserted`.
class ToolResultSlots {
 public:
  ToolResultSlots(const std::vector<core::LanguageModelPromptMessage>& prompt,
                  std::string_view provider, std::string_view home);

  void begin(std::size_t index, std::size_t written);

  struct Slot {
    std::size_t position;
    core::Warning warning;
  };
  // The place of `result`, given in the user or assistant message at `index`, with `written`
  // messages in the body: the end of the body for a user message's result (before it) and for one
  // beside its call, else right after the body's messages of the call's message; the warning is
  // `moved_tool_result`'s, or for a result that goes after another message than its own
  // `... is sent as a <home> after the assistant message at prompt index <t>, which holds its
  // call`.
  [[nodiscard]] Slot slot(const core::content_part::ToolResult& result, std::size_t index,
                          std::size_t written) const;
  // One message went into the body at `position`.
  void inserted(std::size_t position);

 private:
  const std::vector<core::LanguageModelPromptMessage>& prompt_;
  std::string_view provider_;
  std::string_view home_;
  // Where the body's messages of each prompt message before `begun_` end.
  std::vector<std::size_t> ends_;
  std::size_t begun_ = 0;
};

// Whether `parts` holds tool results and nothing else: a message that is left with nothing once
// its results went elsewhere is not sent.
[[nodiscard]] bool only_tool_results(const std::vector<core::ContentPart>& parts);

// Compatibility "system": `<provider> takes system text before the conversation only: the system
// message at prompt index <index> is sent in <place>, after the system text before it`.
[[nodiscard]] core::Warning moved_system_message(std::string_view provider, std::size_t index,
                                                 std::string_view place);

}  // namespace qelvo::adapter
