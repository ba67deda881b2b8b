#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "provider_utils/adapter/option_member.hpp"
#include "provider_utils/adapter/provider_options.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

// Every key the protocol reads under an endpoint's own member and under "openai" (some only for
// the profiles that say so); any other one given there is warned about. "stream_options" is the
// generation core's, for the streams in OpenAI's chunk shape.
inline constexpr auto kChatOptionKeys = adapter::option_keys(
    "reasoningEffort", "forceReasoning", "systemMessageMode", "maxCompletionTokens",
    "reasoningFormat", "serviceTier", "structuredOutputs", "strictJsonSchema", "logitBias", "user",
    "parallelToolCalls", "textVerbosity", "store", "metadata", "prediction", "promptCacheKey",
    "promptCacheRetention", "promptCacheOptions", "safetyIdentifier", "logprobs", "topLogprobs",
    "stream_options");

// The member that callers of OpenAI's own SDKs put these settings under.
inline constexpr std::string_view kOpenAIOptionsMember = "openai";

// The provider members a call's settings are read from, in the order they are looked up: the
// endpoint's own member (when its profile names one), then "openai" (when the profile reads it),
// each once.
[[nodiscard]] std::vector<std::string_view> chat_option_members(const ProviderProfile& profile);

// The call's provider-specific settings, read by their exact (camelCase) name and by type from
// the members of `chat_option_members`: a key is taken from the first member that holds it (null
// counts as absent), and a value of the wrong type is refused naming its whole path. The reader
// borrows `provider_options` and `profile`.
class ChatOptions {
 public:
  template <class T>
  using Read = adapter::OptionMember::Read<T>;

  ChatOptions(const std::optional<core::ProviderOptionsMap>& provider_options,
              const ProviderProfile& profile);

  [[nodiscard]] Read<std::string_view> string(std::string_view key) const;
  [[nodiscard]] Read<bool> boolean(std::string_view key) const;
  [[nodiscard]] Read<std::uint64_t> count(std::string_view key) const;
  [[nodiscard]] Read<const json::Value*> object(std::string_view key) const;
  // Any value but null, as given.
  [[nodiscard]] const json::Value* any(std::string_view key) const;

  // One warning for each key of a member read that is not in kChatOptionKeys.
  void warn_unknown(std::vector<core::Warning>& warnings) const;

 private:
  // The member that holds `key`, or an empty one (every key absent) when none does.
  [[nodiscard]] const adapter::OptionMember& holder(std::string_view key) const;

  const std::optional<core::ProviderOptionsMap>& provider_options_;
  std::vector<std::string_view> names_;
  std::vector<adapter::OptionMember> members_;
};

}  // namespace qelvo::providers::chat_completions
