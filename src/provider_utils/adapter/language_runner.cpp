#include "provider_utils/adapter/language_runner.hpp"

namespace qelvo::adapter {

core::Task<core::Result<std::string>> read_json_stream_reply(http::ChunkStream& body) {
  std::string buffer;
  while (std::optional<http::ChunkItem> chunk = co_await body.next()) {
    if (!chunk->has_value()) continue;  // a failed read leaves what arrived to the parse
    if (buffer.size() + (*chunk)->size() > kJsonStreamReplyLimit)
      co_return std::unexpected(core::CoreError::invalid_response_data(
          "JSON response to a stream request exceeded maximum allowed size"));
    buffer += **chunk;
  }
  co_return buffer;
}

bool is_json_reply(const core::HeaderMap& headers) {
  const auto content_type = headers.find("content-type");
  return content_type != headers.end() &&
         content_type->second.find("application/json") != std::string::npos;
}

}  // namespace qelvo::adapter
