#pragma once

// How a provider profile is read from a registry row or a registered entry: every member may be
// left out (the flags then stay true, the keys absent); a flag must be true or false, null
// included among the refusals, while a key takes a string or null.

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
  };
};

}  // namespace qelvo::json
