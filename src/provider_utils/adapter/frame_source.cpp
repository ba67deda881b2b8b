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
  // Most events are buffered already: they are taken without starting the reader's coroutine.
  std::optional<http::SseItem> item = events_.try_next();
  if (!item) item = co_await events_.next();
  if (!item) co_return std::nullopt;
  co_return frame_of(*item);
}

}  // namespace qelvo::adapter
