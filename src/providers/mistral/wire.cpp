/*
 * Each of the three readers instantiates a shared chat-completions template with MistralWire, so
 * the Mistral differences live in that type's flags and these wrappers add no parsing or checks of
 * their own.
 */
#include "providers/mistral/wire.hpp"

#include <utility>

namespace qelvo::providers::mistral {

json::Expected<chat_completions::ChatCompletionResponse> read_chat_completion_response(
    std::string_view text) {
  return chat_completions::read_reply_text_in<MistralWire>(text);
}

json::Expected<chat_completions::StreamChunk> read_stream_chunk(json::Value value) {
  return chat_completions::read_stream_chunk_in<MistralWire>(std::move(value));
}

json::Expected<chat_completions::UsageResponse> read_usage(json::Value value) {
  return chat_completions::read_usage_in<MistralWire>(std::move(value));
}

}  // namespace qelvo::providers::mistral
