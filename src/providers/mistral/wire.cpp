#include "providers/mistral/wire.hpp"

#include <utility>

namespace qelvo::providers::mistral {

json::Expected<ChatCompletionResponse> read_chat_completion_response(std::string_view text) {
  return json::from_text<ChatCompletionResponse>(text);
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return json::from_value<StreamChunk>(std::move(value));
}

}  // namespace qelvo::providers::mistral
