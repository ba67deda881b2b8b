#pragma once
// The one stream state machine behind every provider's part stream: a StreamStart with the
// call's warnings first, then the handler's parts frame by frame, and once the handler completes,
// fails, or the body ends, the handler's closing sequence (the ends of the open blocks), the
// Error part of a failure, and exactly one Finish. A provider
// supplies only the handler, a plain synchronous class that tests can feed frame by frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/recording/recorder.hpp"
#include "core/runtime/race.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "provider_utils/adapter/frame_source.hpp"
#include "provider_utils/adapter/part_emitter.hpp"
#include "provider_utils/http/body_stream.hpp"

namespace qelvo::adapter {

template <class Frame>
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // One frame: zero or more parts; `out.complete()` at the provider's terminal event,
  // `out.fail(...)` on a frame that ends the stream with an error.
  virtual void on_frame(Frame& frame, PartEmitter& out) = 0;
  // The body ended before the handler completed or failed. A dropped connection looks like a
  // clean end of the body, so unless the handler allowed it (`allow_body_end`) the stream fails:
  // finishing a cut stream as "stop" would pass a truncated answer off as complete.
  virtual void on_body_end(PartEmitter& out) {
    if (out.body_end_allowed())
      out.complete();
    else
      out.fail(http::body_read_error("connection closed before the stream completed"));
  }
  // The source failed to read or decode a frame.
  virtual void on_source_error(core::CoreError error, PartEmitter& out) {
    out.fail(std::move(error));
  }
  // Closes what is still open (blocks, pending tool calls); runs once, before the Error part of a
  // failure and the Finish.
  virtual void close_blocks(PartEmitter& out) = 0;
  // The stream's one Finish; `errored` when an Error part was written.
  virtual core::StreamPart::Finish finish(bool errored) = 0;
};

template <class Frame>
using StreamHandlerPtr = std::unique_ptr<StreamHandler<Frame>>;

// Feeds one pulled item (a frame, a source error, or the end of the body) to the handler, and
// runs the closing sequence once the handler is done. Shared by the stream below and by tests
// that drive a handler without a server.
template <class Frame>
void feed_item(StreamHandler<Frame>& handler, std::optional<core::Result<Frame>>& item,
               PartEmitter& out) {
  if (!item)
    handler.on_body_end(out);
  else if (!item->has_value())
    handler.on_source_error(std::move(item->error()), out);
  else
    handler.on_frame(**item, out);
  if (!item && !out.done()) out.complete();
  if (out.done()) {
    handler.close_blocks(out);
    out.emit_failure();
    out.emit(handler.finish(out.errored()));
  }
}

template <class Frame>
void feed_item(StreamHandler<Frame>& handler, std::optional<core::Result<Frame>>&& item,
               PartEmitter& out) {
  feed_item(handler, item, out);
}

// How long the body may stay open after the provider's terminal event before it is given up.
inline constexpr std::chrono::milliseconds kBodyEndGrace{1000};

// Reads what follows a frame that ended the stream (the provider's terminal event, an error event,
// a refusal) to the end of the body, so that the transport sees the stream end rather than an
// abandoned body, records it whole and keeps the connection; a body held open longer than the
// grace is given up.
template <class Frame>
core::Task<void> read_to_body_end(FrameSource<Frame>& source) {
  auto rest = [](FrameSource<Frame>& frames) -> core::Task<core::Result<bool>> {
    while (true) {
      std::optional<core::Result<Frame>> item = co_await frames.next();
      if (!item || !item->has_value()) co_return true;
    }
  };
  (void)co_await core::with_timeout(rest(source), kBodyEndGrace,
                                    core::CoreError::timeout("body end"));
}

// The recording of the answer a stream reads: the call's recording and the number of the
// exchange that holds the answer.
struct AnswerRecording {
  core::CallRecording recording;
  std::uint32_t attempt = 0;

  // The answer was read as an error: its recorded body is masked as the error is.
  void read_as_error() const {
    if (recording.recorder) recording.recorder->answer_read_as_error(recording.call_id, attempt);
  }
};

// The recording of the answer that exchange `attempt` of the call's record holds (the number the
// transport gave the answer's attempt), when the call is recorded.
[[nodiscard]] inline std::optional<AnswerRecording> answer_recording(
    const core::CallOptions& options, std::uint32_t attempt) {
  if (!options.recorder) return std::nullopt;
  return AnswerRecording{*options.recorder, attempt};
}

template <class Frame>
class EventPartStream final : public core::PartStream {
 public:
  EventPartStream(std::optional<core::Result<Frame>> first, FrameSourcePtr<Frame> source,
                  StreamHandlerPtr<Frame> handler, std::vector<core::Warning> warnings,
                  std::optional<AnswerRecording> answer)
      : first_(std::move(first)),
        source_(std::move(source)),
        handler_(std::move(handler)),
        warnings_(std::move(warnings)),
        answer_(std::move(answer)) {}

  core::Task<std::optional<core::StreamItem>> next() override {
    if (!started_) {
      started_ = true;
      co_return core::StreamItem(
          core::StreamPart(core::StreamPart::StreamStart{std::move(warnings_)}));
    }
    while (out_.empty() && !out_.done()) {
      std::optional<core::Result<Frame>> item;
      if (has_first_) {
        has_first_ = false;
        item = std::move(first_);
      } else if (!(item = source_->try_next())) {
        item = co_await source_->next();
      }
      ended_by_frame_ = item && item->has_value();
      feed_item(*handler_, item, out_);
      if (ended_by_frame_) {
        // A frame that failed the stream with an API-call error is the provider's report: the
        // answer is read as an error, and recorded as the error shows it.
        if (answer_ && out_.errored() && out_.api_call_failure()) {
          answer_->read_as_error();
          answer_.reset();
        }
        source_->recycle(**item);
      }
    }
    if (out_.empty()) {
      if (ended_by_frame_) {
        ended_by_frame_ = false;
        co_await read_to_body_end(*source_);
      }
      co_return std::nullopt;
    }
    co_return core::StreamItem(out_.pop());
  }

 private:
  bool ended_by_frame_ = false;
  std::optional<core::Result<Frame>> first_;
  bool has_first_ = true;
  FrameSourcePtr<Frame> source_;
  StreamHandlerPtr<Frame> handler_;
  std::vector<core::Warning> warnings_;
  std::optional<AnswerRecording> answer_;  // until the answer is read as an error
  bool started_ = false;
  PartEmitter out_;
};

// `first` is the item the call runner already pulled from `source` (nullopt: the body ended);
// `answer`, where the answer is recorded.
template <class Frame>
core::PartStreamPtr make_event_part_stream(std::optional<core::Result<Frame>> first,
                                           FrameSourcePtr<Frame> source,
                                           StreamHandlerPtr<Frame> handler,
                                           std::vector<core::Warning> warnings,
                                           std::optional<AnswerRecording> answer = std::nullopt) {
  return std::make_unique<EventPartStream<Frame>>(std::move(first), std::move(source),
                                                  std::move(handler), std::move(warnings),
                                                  std::move(answer));
}

}  // namespace qelvo::adapter
