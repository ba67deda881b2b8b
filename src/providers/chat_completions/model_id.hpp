#pragma once

#include <string_view>

#include "providers/chat_completions/detail/system_message_mode.hpp"

namespace qelvo::providers::chat_completions {

// What the chat request builder needs to know about a model, derived from its id alone.
struct OpenAIModelTraits {
  bool is_reasoning_model = false;
  // The service tier "flex" may be requested.
  bool supports_flex_processing = false;
  // The service tier "priority" may be requested.
  bool supports_priority_processing = false;
  // temperature and top_p stay allowed in reasoning mode when the reasoning effort is "none".
  bool supports_non_reasoning_parameters = false;
  // Default handling of system messages; never `remove`.
  SystemMessageMode system_message_mode = SystemMessageMode::system;

  friend bool operator==(const OpenAIModelTraits&, const OpenAIModelTraits&) = default;
};

// Classifies an o-series ("o3", "o4-mini") or numbered GPT ("gpt-5.1-nano") model id by its
// numbers, so new models of either family need no table. Any other id gets no trait. The id is
// taken exactly as given (no trimming, case folding or provider-prefix removal). Never fails.
OpenAIModelTraits classify_openai_model(std::string_view model_id);

}  // namespace qelvo::providers::chat_completions
