#pragma once

// The form in which the Mistral chat-completions endpoint answers: the chat-completions records,
// read for Mistral's members (a content that may be a list of text and thinking items, the cached
// count under each of its spellings, a choice's logprobs) and with each streamed tool call whole
// (id, name and arguments required). A generate reply is read straight from the body text (a
// repeated member fails, failures carry their position); a stream chunk from the parsed event data.

#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::mistral {

struct MistralWire {
  static constexpr chat_completions::WireNames names{};
  static constexpr chat_completions::WireForm form{
      .top_level_cached_tokens = false,
      .cache_write_tokens = false,
      .cached_token_spellings = true,
      .cache_hit_tokens = false,
      .completion_details = false,
      .content_items = true,
      .content_in_array_form = false,
      .reasoning = false,
      .reasoning_content = false,
      .annotations = false,
      .refusal = false,
      .choice_message_optional = false,
      .reply_head_required = false,
      .tool_call_index = false,
      .x_groq = false,
  };
};

[[nodiscard]] json::Expected<chat_completions::ChatCompletionResponse>
read_chat_completion_response(std::string_view text);
[[nodiscard]] json::Expected<chat_completions::StreamChunk> read_stream_chunk(json::Value value);
[[nodiscard]] json::Expected<chat_completions::UsageResponse> read_usage(json::Value value);

}  // namespace qelvo::providers::mistral
