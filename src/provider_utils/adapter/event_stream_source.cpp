/*
 * Turns the chunks of a response body into event-stream messages, reading another chunk only when
 * the decoder holds no whole message.
 */
#include "provider_utils/adapter/event_stream_source.hpp"

namespace qelvo::adapter {

core::Task<std::optional<core::Result<aws::EventStreamMessage>>> EventStreamFrameSource::next() {
  for (;;) {
    if (auto item = decoder_.next()) co_return item;
    if (ended_) co_return std::nullopt;
    std::optional<http::ChunkItem> chunk = co_await body_->next();
    if (!chunk) {
      // Set before the check for a message cut short, so that a call after that error does not
      // read the body again.
      ended_ = true;
      if (std::optional<core::CoreError> cut = decoder_.end_of_input())
        co_return core::Result<aws::EventStreamMessage>(std::unexpected(std::move(*cut)));
      co_return std::nullopt;
    }
    if (!chunk->has_value()) {
      ended_ = true;
      co_return core::Result<aws::EventStreamMessage>(std::unexpected(std::move(chunk->error())));
    }
    decoder_.feed(std::move(**chunk));
  }
}

}  // namespace qelvo::adapter
