#include "provider_utils/adapter/language_runner.hpp"

#include "core/encoding/media_type.hpp"

namespace qelvo::adapter {

core::Task<core::Result<std::string>> read_json_stream_reply(http::ChunkStream& body) {
  std::string buffer;
  while (std::optional<http::ChunkItem> chunk = co_await body.next()) {
    // A cut or stalled body fails as that failure, as the same answer to a generate call does:
    // what arrived of it is no answer to parse.
    if (!chunk->has_value()) co_return std::unexpected(std::move(chunk->error()));
    if (buffer.size() + (*chunk)->size() > kJsonStreamReplyLimit)
      co_return std::unexpected(core::CoreError::invalid_response_data(
          "JSON response to a stream request exceeded maximum allowed size"));
    buffer += **chunk;
  }
  co_return buffer;
}

bool is_json_reply(const core::HeaderMap& headers) {
  const auto content_type = headers.find("content-type");
  return content_type != headers.end() && encoding::is_json_content_type(content_type->second);
}

}  // namespace qelvo::adapter
