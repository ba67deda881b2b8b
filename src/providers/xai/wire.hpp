#pragma once

// The form in which the xAI chat-completions endpoint answers: the chat-completions records, read
// for xAI's members (its token details by modality, the citations, the logprobs, a failure
// reported in a successful reply), leniently (a reply needs no member; a tool-call piece's index
// may be null) and under xAI's record names. They are read from parsed values only.

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "providers/chat_completions/wire.hpp"

namespace qelvo::providers::xai {

struct XaiWire {
  static constexpr chat_completions::WireNames names{
      .prompt_tokens_details = "XaiPromptTokensDetails",
      .completion_tokens_details = "XaiCompletionTokensDetails",
      .usage = "XaiUsageResponse",
      .function_call = "XaiFunctionCallResponse",
      .tool_call = "XaiToolCallResponse",
      .message = "XaiMessageResponse",
      .choice = "XaiChoice",
      .response = "XaiChatResponse",
      .delta_function = "XaiDeltaFunction",
      .delta_tool_call = "XaiDeltaToolCall",
      .delta = "XaiDelta",
      .stream_choice = "XaiStreamChoice",
      .stream_chunk = "XaiStreamChunk",
  };
  static constexpr chat_completions::WireForm form{
      .top_level_cached_tokens = false,
      .cache_write_tokens = false,
      .cache_hit_tokens = false,
      .modality_counts = true,
      .tool_arguments_required = true,
      .content_in_array_form = false,
      .reasoning = false,
      .annotations = false,
      .delta_role = true,
      .choice_message_optional = false,
      .reply_head_required = false,
      .reply_body_required = false,
      .citations = true,
      .reply_error = true,
      .lenient_index = true,
      .choice_index = true,
      .x_groq = false,
  };
};

// Readers of a parsed value; the value is consumed.
[[nodiscard]] json::Expected<chat_completions::ChatCompletionResponse> read_xai_chat_response(
    json::Value value);
[[nodiscard]] json::Expected<chat_completions::StreamChunk> read_xai_stream_chunk(
    json::Value value);
[[nodiscard]] json::Expected<chat_completions::UsageResponse> read_xai_usage(json::Value value);

}  // namespace qelvo::providers::xai
