#pragma once

// What sets one chat-completions endpoint apart from another as data: the switches a registry row
// (or a registered entry) carries, and the request builder and the stream's usage reading obey.
// A difference in behaviour is no field here but a policy of the endpoint's dialect
// (dialect.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qelvo::providers::chat_completions {

// The two members an assistant message's reasoning goes back in: the one most chat-completions
// services take, and the one a few name instead.
inline constexpr std::string_view kReasoningContentKey = "reasoning_content";
inline constexpr std::string_view kReasoningKey = "reasoning";

struct ProviderProfile {
  // The body key of the output-token limit ("max_tokens" or "max_completion_tokens"); absent,
  // or any other text, leaves the choice to the request builder's reasoning rule.
  std::optional<std::string> max_tokens_key;
  bool supports_tools = true;
  bool supports_response_format = true;
  bool supports_top_k = true;
  // The member of a stream chunk under which the endpoint sends usage; absent means "usage".
  std::optional<std::string> stream_usage_key;

  // The member of the call's provider options read first: a setting missing there is looked up
  // under "openai" when `reads_openai_options` holds. A registry entry that names none reads
  // the member of its own name.
  std::optional<std::string> provider_options_key;
  // The settings are also read under "openai", where a caller used to OpenAI's SDKs puts them.
  bool reads_openai_options = true;
  // A stream request asks for the usage with "stream_options": {"include_usage": true}.
  bool supports_stream_options = true;
  // The option "reasoningFormat" is sent as "reasoning_format".
  bool reasoning_format_option = false;
  // The option "serviceTier" is sent as given. Otherwise only a text is sent, and "flex" and
  // "priority" only for the OpenAI models that offer them.
  bool service_tier_as_given = false;
  // The options "structuredOutputs" and "strictJsonSchema" may turn the JSON-schema format and
  // its strictness off (anything but a JSON false leaves them on).
  bool structured_output_options = false;
  // An assistant message carries its text as one string "content", beside tool calls too; its
  // other parts are left out. Otherwise the content beside tool calls is the text or null, and
  // without them it takes the form of a user message's.
  bool text_assistant_messages = false;
  // The member of an assistant message that carries its reasoning back: the one the endpoint's
  // API names for it. None where the API has none and refuses members it does not declare
  // (OpenAI's and Azure's): the reasoning is then left out, with one warning for the call.
  std::optional<std::string> assistant_reasoning_key = std::string(kReasoningContentKey);
  // The id of the provider-defined tool sent as {"type": "browser_search"}, on the models of
  // `browser_search_models` only. With it set, every other provider-defined tool is left out with
  // a warning; without it, provider-defined tools are left out silently.
  std::optional<std::string> browser_search_tool;
  std::vector<std::string> browser_search_models;

  friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;
};

// {"supports_top_k", "supports_tools", "supports_response_format", "stream_usage_key",
//  "max_tokens_key"} in that order, an absent key as null: the profile of a provider record.
[[nodiscard]] json::Value provider_profile_to_value(const ProviderProfile& profile);

}  // namespace qelvo::providers::chat_completions
