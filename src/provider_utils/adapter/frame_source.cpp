#include "provider_utils/adapter/frame_source.hpp"

#include <utility>

namespace qelvo::adapter {

SseFrameSource::SseFrameSource(http::ChunkStreamPtr body)
    : events_(std::move(body), http::kMaxSseFrameSize) {}

core::Task<std::optional<core::Result<http::SseEvent>>> SseFrameSource::next() {
  // Most events are buffered already: they are taken without starting the reader's coroutine.
  std::optional<http::SseItem> item = events_.try_next();
  if (!item) item = co_await events_.next();
  if (!item) co_return std::nullopt;
  if (!item->has_value())
    co_return core::Result<http::SseEvent>(
        std::unexpected(core::CoreError::invalid_response_data(item->error().display())));
  co_return core::Result<http::SseEvent>(std::move(**item));
}

}  // namespace qelvo::adapter
