#pragma once
// Tool call ids in the form a provider takes, and unique over the whole request. A conversation
// begun on one provider carries that provider's ids (`call_…`, `toolu_…`, `tooluse_…`, an empty
// one, or whatever a caller wrote); a history can hold one id twice (Gemini numbers the calls of
// each answer from `call-0`, a caller merges two histories), and providers refuse a request
// whose calls share an id (Anthropic: "`tool_use` ids must be unique") or whose ids are outside
// their form. Each provider states its form as a `ToolCallIdRule` (`kAnyToolCallId` where it has
// none), and the runner reads every prompt through `ToolCallIdForms` before the protocol builds
// its body, so that every id of the body (a call's, the result answering it, and any warning
// naming either) is the mapped one:
// - the first call of an id keeps it when it fits the rule, and otherwise gets letters and digits
//   drawn from a hash of it, of the rule's length;
// - a later call of an id already called (in an earlier message or in the same one) gets a form
//   drawn afresh, so that every call of the request has an id of its own;
// - a result answers the latest calls of its id before it (those of one message, in their order,
//   one result each; any further result the last of them) and goes with that call's form; a
//   result before any call of its id goes as that id's first call would;
// - a drawn form never equals an id sent as given, nor another drawn form: a form already taken
//   is drawn again from the next hash;
// - everything is drawn in the prompt's order from fixed arithmetic, so that the same history
//   always gives the same body;
// - the id of a provider-executed call (a server tool's) and of its result is the id its own maker
//   gave and goes back to that maker, which is the only one that reads it: it is never
//   rewritten, and a call of the caller's own with such an id gets a drawn form.
// A warning or a refusal the conversion writes names a call by the id it was sent with;
// `name_given_ids` gives it the caller's id back, so that a caller can find the call it is about.
// The work is linear in the prompt's size.

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::adapter {

// The ids a provider takes: ASCII letters and digits and the characters of `punctuation` (or any
// text, with `any_character`), and a length from `min_length` to `max_length` bytes.
struct ToolCallIdRule {
  std::string_view punctuation;
  std::size_t min_length = 1;
  std::size_t max_length = 64;
  bool any_character = false;
};

// The rule of a provider that takes any id: only the uniqueness over the request applies.
inline constexpr ToolCallIdRule kAnyToolCallId{
    {}, 0, std::numeric_limits<std::size_t>::max(), true};

// Whether `id` is in the form `rule` states.
[[nodiscard]] bool tool_call_id_fits(std::string_view id, const ToolCallIdRule& rule);

// The ids of a prompt's tool calls and results as they are sent, as the header says.
class ToolCallIdForms {
 public:
  using Prompt = std::vector<core::LanguageModelPromptMessage>;

  ToolCallIdForms(const Prompt& prompt, const ToolCallIdRule& rule);
  ToolCallIdForms(const ToolCallIdForms&) = delete;
  ToolCallIdForms& operator=(const ToolCallIdForms&) = delete;

  // Whether some id is sent in another form than the caller gave.
  [[nodiscard]] bool rewrites() const noexcept { return !changes_.empty(); }
  // Puts the sent forms into `prompt`, a copy of the prompt these forms were made from.
  void rewrite(Prompt& prompt) const;

  // Every id quoted in `warnings` (as `id`, in backquotes) in its sent form, quoted as the
  // caller gave it.
  void name_given_ids(std::vector<core::Warning>& warnings) const;
  // The same for a refusal of the prompt (an invalid argument or prompt, an unsupported part).
  [[nodiscard]] core::CoreError name_given_ids(core::CoreError error) const;

 private:
  void rename(std::string& text) const;

  std::deque<std::string> drawn_;  // every drawn form, owned here (the maps below view them)
  // The tool call and result parts whose id changes, by their place among the prompt's tool call
  // and result parts, each with its sent form; in the prompt's order.
  std::vector<std::pair<std::size_t, std::string_view>> changes_;
  std::unordered_map<std::string_view, std::string> given_;  // a drawn form -> the caller's id
};

}  // namespace qelvo::adapter
