#pragma once

// What sets one chat-completions endpoint apart from another: the dialect switches a registry row
// (or a registered entry) carries and the request builder and stream handler obey.

#include <optional>
#include <string>

namespace qelvo::providers::chat_completions {

struct ProviderProfile {
  // The body key of the output-token limit ("max_tokens" or "max_completion_tokens"); absent,
  // or any other text, leaves the choice to the request builder's reasoning rule.
  std::optional<std::string> max_tokens_key;
  bool supports_tools = true;
  bool supports_response_format = true;
  bool supports_top_k = true;
  // The member of a stream chunk under which the endpoint sends usage; absent means "usage".
  std::optional<std::string> stream_usage_key;

  friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;
};

}  // namespace qelvo::providers::chat_completions
