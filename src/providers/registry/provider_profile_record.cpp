/*
 * Reads the profile members that accept only certain names. The two string readers each pass a
 * fixed list to one shared check, which reports a wrong type and an unlisted name as different
 * errors. The boolean reader yields the same kind of optional string, so its result fits the
 * member the string form fills.
 */
#include "providers/registry/provider_profile_record.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace qelvo::providers::registry {

namespace {

// One of `keys`, or none for null.
json::Expected<std::optional<std::string>> read_one_of(json::Input in,
                                                       std::span<const std::string_view> keys) {
  if (in.is_null()) return std::nullopt;
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a string or null"));
  // The match is exact, so "Max_Tokens" or a padded name is refused and the error lists the
  // accepted keys.
  if (std::ranges::find(keys, std::string_view(in.value().as_string())) == keys.end())
    return std::unexpected(in.invalid_value(json::detail::one_of_names(keys)));
  return in.take_string();
}

}  // namespace

json::Expected<std::optional<std::string>> read_max_tokens_key(json::Input in) {
  static constexpr std::array<std::string_view, 2> keys{"max_tokens", "max_completion_tokens"};
  return read_one_of(in, keys);
}

json::Expected<std::optional<std::string>> read_assistant_reasoning_key(json::Input in) {
  using chat_completions::kReasoningContentKey;
  static constexpr std::array<std::string_view, 2> keys{kReasoningContentKey,
                                                        chat_completions::kReasoningKey};
  return read_one_of(in, keys);
}

json::Expected<std::optional<std::string>> read_supports_reasoning_content(json::Input in) {
  if (!in.value().is_bool()) return std::unexpected(in.invalid_type("a boolean"));
  // False ends as the same empty optional that null gives in the string form.
  if (!in.value().as_bool()) return std::nullopt;
  return std::string(chat_completions::kReasoningContentKey);
}

}  // namespace qelvo::providers::registry
