#pragma once
// The AWS event stream as a frame source: the messages of a response body, for the part stream.

#include <cstddef>
#include <optional>
#include <utility>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "provider_utils/http/chunk_stream.hpp"

namespace qelvo::adapter {

// A body that ends inside a message is an error, not a quiet end.
class EventStreamFrameSource final : public FrameSource<aws::EventStreamMessage> {
 public:
  explicit EventStreamFrameSource(http::ChunkStreamPtr body,
                                  std::size_t max_frame_size = aws::kMaxEventStreamFrameSize)
      : body_(std::move(body)), decoder_(max_frame_size) {}
  core::Task<std::optional<core::Result<aws::EventStreamMessage>>> next() override;
  // A message decoded from bytes at hand, without starting a coroutine for it.
  std::optional<core::Result<aws::EventStreamMessage>> try_next() override {
    return decoder_.next();
  }
  void recycle(aws::EventStreamMessage& message) override { decoder_.recycle(std::move(message)); }

 private:
  http::ChunkStreamPtr body_;
  aws::EventStreamDecoder decoder_;
  bool ended_ = false;
};

}  // namespace qelvo::adapter
