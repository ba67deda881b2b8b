#pragma once

// How a provider profile is read from a registry row or a registered entry: every member may be
// left out (it then keeps its default); a flag must be true or false, null included among the
// refusals, while a key takes a string or null and the model list an array of strings. The key
// of the output-token limit is one of the two an endpoint takes: another text would be left for
// the request builder's own rule without a word. So is the key of an assistant message's
// reasoning, null leaving the reasoning out, and a boolean refused; the earlier name of that
// setting, "supports_reasoning_content", is a flag and reads as it did (true is
// "reasoning_content", false none).

#include <optional>
#include <string>
#include <tuple>

#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::registry {

// `max_tokens` or `max_completion_tokens`; null gives none.
[[nodiscard]] json::Expected<std::optional<std::string>> read_max_tokens_key(json::Input in);
// `reasoning_content` or `reasoning`, null giving none.
[[nodiscard]] json::Expected<std::optional<std::string>> read_assistant_reasoning_key(
    json::Input in);
// The same setting under its earlier name, a boolean: true is `reasoning_content`, false none.
[[nodiscard]] json::Expected<std::optional<std::string>> read_supports_reasoning_content(
    json::Input in);

}  // namespace qelvo::providers::registry

namespace qelvo::json {

namespace detail {
struct MaxTokensKeyField {
  static Expected<std::optional<std::string>> read(Input in) {
    return providers::registry::read_max_tokens_key(in);
  }
};
struct AssistantReasoningKeyField {
  static Expected<std::optional<std::string>> read(Input in) {
    return providers::registry::read_assistant_reasoning_key(in);
  }
  static Expected<std::optional<std::string>> read_alias(Input in) {
    return providers::registry::read_supports_reasoning_content(in);
  }
};
}  // namespace detail

template <>
struct Record<providers::chat_completions::ProviderProfile> {
  using P = providers::chat_completions::ProviderProfile;
  static constexpr std::string_view name = "ProviderProfile";
  static constexpr auto fields = std::tuple{
      field("supports_top_k", &P::supports_top_k, defaulted),
      field("supports_tools", &P::supports_tools, defaulted),
      field("supports_response_format", &P::supports_response_format, defaulted),
      field("stream_usage_key", &P::stream_usage_key),
      field_with<detail::MaxTokensKeyField>("max_tokens_key", &P::max_tokens_key),
      field("provider_options_key", &P::provider_options_key),
      field("reads_openai_options", &P::reads_openai_options, defaulted),
      field("supports_stream_options", &P::supports_stream_options, defaulted),
      field("reasoning_format_option", &P::reasoning_format_option, defaulted),
      field("service_tier_as_given", &P::service_tier_as_given, defaulted),
      field("structured_output_options", &P::structured_output_options, defaulted),
      field("text_assistant_messages", &P::text_assistant_messages, defaulted),
      field_with<detail::AssistantReasoningKeyField>("assistant_reasoning_key",
                                                     &P::assistant_reasoning_key, defaulted)
          .with_alias("supports_reasoning_content"),
      field("browser_search_tool", &P::browser_search_tool),
      field("browser_search_models", &P::browser_search_models, defaulted),
  };
};

}  // namespace qelvo::json
