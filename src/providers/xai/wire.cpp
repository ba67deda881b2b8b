#include "providers/xai/wire.hpp"

#include <utility>

namespace qelvo::providers::xai {

json::Expected<XaiChatResponse> read_xai_chat_response(json::Value value) {
  return json::from_value<XaiChatResponse>(std::move(value));
}

json::Expected<XaiStreamChunk> read_xai_stream_chunk(json::Value value) {
  return json::from_value<XaiStreamChunk>(std::move(value));
}

}  // namespace qelvo::providers::xai
