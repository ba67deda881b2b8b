#pragma once
// Where a part stream gets its frames from: server-sent events, AWS event-stream messages or
// JSON lines all look the same to the stream state machine. A source error is an item, after
// which the stream stops reading.

#include <memory>
#include <optional>
#include <utility>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "provider_utils/http/sse.hpp"

namespace qelvo::adapter {

template <class Frame>
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, a read error, or std::nullopt once the body has ended.
  virtual core::Task<std::optional<core::Result<Frame>>> next() = 0;
  // The next frame or read error when it is at hand without waiting, or nullopt: then next()
  // answers (and says when the body has ended). Lets a reader take buffered frames without
  // starting a coroutine for each.
  virtual std::optional<core::Result<Frame>> try_next() { return std::nullopt; }
  // Takes back a frame its reader is done with, so that a later frame may reuse its room.
  virtual void recycle(Frame&) {}
};

template <class Frame>
using FrameSourcePtr = std::unique_ptr<FrameSource<Frame>>;

// Server-sent events: a malformed frame becomes an invalid-response-data error.
class SseFrameSource final : public FrameSource<http::SseEvent> {
 public:
  explicit SseFrameSource(http::ChunkStreamPtr body);
  core::Task<std::optional<core::Result<http::SseEvent>>> next() override;
  std::optional<core::Result<http::SseEvent>> try_next() override;
  void recycle(http::SseEvent& event) override { events_.recycle(std::move(event)); }

 private:
  http::SseEventStream events_;
};

}  // namespace qelvo::adapter
