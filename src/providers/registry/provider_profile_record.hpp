#pragma once

// How a provider profile is read from a registry row or a registered entry: every member may be
// left out (it then keeps its default); a flag must be true or false, null included among the
// refusals, while a key takes a string or null and the model list an array of strings.

#include <tuple>

#include "core/json/record.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::json {

template <>
struct Record<providers::chat_completions::ProviderProfile> {
  using P = providers::chat_completions::ProviderProfile;
  static constexpr std::string_view name = "ProviderProfile";
  static constexpr auto fields = std::tuple{
      field("supports_top_k", &P::supports_top_k, defaulted),
      field("supports_tools", &P::supports_tools, defaulted),
      field("supports_response_format", &P::supports_response_format, defaulted),
      field("stream_usage_key", &P::stream_usage_key),
      field("max_tokens_key", &P::max_tokens_key),
      field("provider_options_key", &P::provider_options_key),
      field("reads_openai_options", &P::reads_openai_options, defaulted),
      field("supports_stream_options", &P::supports_stream_options, defaulted),
      field("reasoning_format_option", &P::reasoning_format_option, defaulted),
      field("service_tier_as_given", &P::service_tier_as_given, defaulted),
      field("structured_output_options", &P::structured_output_options, defaulted),
      field("text_assistant_messages", &P::text_assistant_messages, defaulted),
      field("browser_search_tool", &P::browser_search_tool),
      field("browser_search_models", &P::browser_search_models, defaulted),
  };
};

}  // namespace qelvo::json
