#include "provider_utils/adapter/frame_source.hpp"

#include <utility>

namespace qelvo::adapter {

SseFrameSource::SseFrameSource(http::ChunkStreamPtr body)
    : events_(std::move(body), http::kMaxSseFrameSize) {}

namespace {

core::Result<http::SseEvent> frame_of(http::SseItem& item) {
  if (!item.has_value())
    return std::unexpected(core::CoreError::invalid_response_data(item.error().display()));
  return std::move(*item);
}

}  // namespace

std::optional<core::Result<http::SseEvent>> SseFrameSource::try_next() {
  std::optional<http::SseItem> item = events_.try_next();
  if (!item) return std::nullopt;
  return frame_of(*item);
}

core::Task<std::optional<core::Result<http::SseEvent>>> SseFrameSource::next() {
  // The reader's steps, not its own coroutine: a read costs one coroutine fewer.
  bool need_bytes = false;
  while (true) {
    if (std::optional<http::SseItem> item = events_.poll(need_bytes)) co_return frame_of(*item);
    if (!need_bytes) co_return std::nullopt;
    std::optional<http::ChunkItem> chunk = co_await events_.body().next();
    // A time limit is a timeout wherever it strikes: one that runs out between two chunks stays
    // the timeout it is, as it would before the head, instead of becoming a bad frame.
    if (chunk && !chunk->has_value() && chunk->error().is(core::CoreErrorKind::Timeout))
      co_return std::unexpected(std::move(chunk->error()));
    if (std::optional<http::SseItem> error = events_.take(std::move(chunk)))
      co_return frame_of(*error);
  }
}

}  // namespace qelvo::adapter
