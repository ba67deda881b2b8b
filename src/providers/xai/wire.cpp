/*
 * Instantiates the shared chat-completions readers with XaiWire, whose record names and form flags
 * thus go to each reader at compile time; the parsed value is moved in and consumed.
 */
#include "providers/xai/wire.hpp"

#include <utility>

namespace qelvo::providers::xai {

json::Expected<chat_completions::ChatCompletionResponse> read_xai_chat_response(json::Value value) {
  return chat_completions::read_reply_in<XaiWire>(std::move(value));
}

json::Expected<chat_completions::StreamChunk> read_xai_stream_chunk(json::Value value) {
  return chat_completions::read_stream_chunk_in<XaiWire>(std::move(value));
}

json::Expected<chat_completions::UsageResponse> read_xai_usage(json::Value value) {
  return chat_completions::read_usage_in<XaiWire>(std::move(value));
}

}  // namespace qelvo::providers::xai
