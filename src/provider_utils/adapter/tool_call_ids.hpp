#pragma once
// Tool call ids in the form a provider takes. A conversation begun on one provider carries that
// provider's ids (`call_…`, `toolu_…`, `tooluse_…`, an empty one, or whatever a caller wrote), and
// some providers refuse any id outside their own form. Each such provider states its form as a
// `ToolCallIdRule`, and its converter reads the prompt through a `ConformedPrompt` first, so
// every id of the body (a call's, the result answering it, and any warning naming either) is the
// mapped one:
// - an id that already fits the rule is sent as it is;
// - an id that does not is replaced by letters and digits drawn from a hash of it, of the rule's
//   length, so that the same history always gives the same body and a result keeps answering its
//   call (both carry the same caller id, so both get the same form);
// - distinct ids stay distinct within the request: a form that equals an id already in use is
//   drawn again from the next hash, in the prompt's order;
// - the id of a provider-executed call (a server tool's) and of its result is the id its own maker
//   gave and goes back to that maker, which is the only one that reads it: it is never rewritten.
// A warning or a refusal the conversion writes names a call by the id it was sent with;
// `name_given_ids` gives it the caller's id back, so that a caller can find the call it is about.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::adapter {

// The ids a provider takes: ASCII letters and digits, the characters of `punctuation`, and a
// length from `min_length` to `max_length` bytes.
struct ToolCallIdRule {
  std::string_view punctuation;
  std::size_t min_length = 1;
  std::size_t max_length = 64;
};

// Whether `id` is in the form `rule` states.
[[nodiscard]] bool tool_call_id_fits(std::string_view id, const ToolCallIdRule& rule);

// The prompt to convert: `prompt` itself when every id fits (nothing is copied), otherwise a
// copy whose tool call and tool result ids are in the rule's form, as the header says.
class ConformedPrompt {
 public:
  ConformedPrompt(const std::vector<core::LanguageModelPromptMessage>& prompt,
                  const ToolCallIdRule& rule);
  ConformedPrompt(const ConformedPrompt&) = delete;
  ConformedPrompt& operator=(const ConformedPrompt&) = delete;

  [[nodiscard]] const std::vector<core::LanguageModelPromptMessage>& messages() const {
    return rewritten_ ? *rewritten_ : original_;
  }

  // Every id quoted in `warnings` (as `id`, in backquotes) in its sent form, quoted as the
  // caller gave it.
  void name_given_ids(std::vector<core::Warning>& warnings) const;
  // The same for a refusal of the prompt (an invalid argument or prompt, an unsupported part).
  [[nodiscard]] core::CoreError name_given_ids(core::CoreError error) const;

 private:
  const std::vector<core::LanguageModelPromptMessage>& original_;
  std::map<std::string, std::string> given_;  // the sent form -> the caller's id

  void rename(std::string& text) const;
  std::optional<std::vector<core::LanguageModelPromptMessage>> rewritten_;
};

}  // namespace qelvo::adapter
