#include "providers/openai/wire.hpp"

#include <utility>

namespace qelvo::providers::openai {

json::Expected<ChatCompletionResponse> read_chat_completion_response(json::Value value) {
  return json::from_value<ChatCompletionResponse>(std::move(value));
}

json::Expected<StreamChunk> read_stream_chunk(json::Value value) {
  return json::from_value<StreamChunk>(std::move(value));
}

json::Expected<UsageResponse> read_usage_response(json::Value value) {
  return json::from_value<UsageResponse>(std::move(value));
}

json::Expected<ModelsListResponse> read_models_list(std::string_view text) {
  return json::from_text<ModelsListResponse>(text);
}

}  // namespace qelvo::providers::openai
