/*
 * Turns each read of the response body into one of three answers: a retryable error, the end, or a
 * chunk moved out. The request id is copied, so a later error can carry it too.
 */
#include "provider_utils/http/body_stream.hpp"

namespace qelvo::http {

core::CoreError body_read_error(std::string message, std::optional<std::string> request_id) {
  core::ApiCallError e;
  e.message = std::move(message);
  e.request_id = std::move(request_id);
  e.is_retryable = true;
  return core::CoreError::api_call(std::move(e));
}

core::Task<std::optional<ChunkItem>> BodyChunkStream::next() {
  auto chunk = co_await body_.next_chunk();
  if (!chunk)
    co_return ChunkItem(std::unexpected(body_read_error(std::move(chunk.error()), request_id_)));
  if (!*chunk) co_return std::nullopt;
  co_return ChunkItem(std::move(**chunk));
}

}  // namespace qelvo::http
