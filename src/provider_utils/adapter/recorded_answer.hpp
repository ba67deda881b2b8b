#pragma once
// A provider's recorded answers read again the way its live calls read them. A replay knows the
// recorded call's provider only by the id its recording holds, and includes no provider folder:
// a provider whose answers are not chat completions registers its readers under its id as the
// module loads, and the replay reads a recorded reply or stream body with them, so that it gives
// what the live call gave. A recorded call that failed replays as its failure: the error an
// answer of an error status gave it is rebuilt with the provider's error shape, and a stream the
// provider refused at its first frame fails with what the protocol's check reads there.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/recording/records.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/sse_frame.hpp"

namespace qelvo::adapter {

// The frames of a recorded body as the live stream's frame source read them, and the error that
// source met at the end of the body (a message the body cut, where the framing tells), if any.
template <class Frame>
struct RecordedFrames {
  std::vector<Frame> frames;
  std::optional<core::CoreError> at_end;
};

// How a recorded body was read: whether the recorded call read it as a stream, and whether its
// end is the end of the body the server sent (not where the recorder cut it, nor where the call's
// consumer let go of it).
struct RecordedBody {
  bool streamed = false;
  bool ended = true;
};

// The parts the protocol's handler gives for the frames of a recorded body, in order, up to and
// with its Finish (no StreamStart). The end of a body that `ended` is the end the live stream met
// there, so a body that ends before the provider's terminal event, or inside a frame, fails as
// the live stream failed on the same bytes; any other ends with its frames and the ends of its
// open blocks, without a Finish unless a frame gave one. `before(i, out)` runs before frame i is
// read, for what a replay hands out beside the handler's parts (a recorded raw chunk).
template <class Frame, class Before>
std::vector<core::StreamPart> recorded_stream_parts(StreamHandlerPtr<Frame> handler,
                                                    RecordedFrames<Frame> body, bool ended,
                                                    Before before) {
  PartEmitter out;
  for (std::size_t i = 0; i < body.frames.size() && !out.done(); ++i) {
    before(i, out);
    feed_item<Frame>(*handler, core::Result<Frame>(std::move(body.frames[i])), out);
  }
  if (!out.done() && ended && body.at_end)
    feed_item<Frame>(*handler, core::Result<Frame>(std::unexpected(std::move(*body.at_end))), out);
  if (!out.done() && ended) feed_item<Frame>(*handler, std::nullopt, out);
  // A body that did not end there closes its blocks, and the replay ends it as the call ended.
  if (!out.done()) handler->close_blocks(out);
  std::vector<core::StreamPart> parts;
  while (!out.empty())
    parts.push_back(out.pop());
  return parts;
}

// The frames of a recorded body: server-sent events (a frame the body cut was dropped at the end
// of the live body), or the messages of an AWS event stream (read from its recorded text).
template <class Frame>
RecordedFrames<Frame> recorded_frames(std::string_view body);
template <>
RecordedFrames<http::SseEvent> recorded_frames<http::SseEvent>(std::string_view body);
template <>
RecordedFrames<aws::EventStreamMessage> recorded_frames<aws::EventStreamMessage>(
    std::string_view body);

// How the recorded answers of one provider are read: the recorded response, the model id of the
// recording and the options of the call being answered, as the live call had them.
class RecordedAnswers {
 public:
  virtual ~RecordedAnswers() = default;
  // A whole reply, as the live call's reply reader read it.
  virtual core::Result<core::LanguageModelGenerateResult> read_reply(
      const Reply& reply, std::string_view model_id, const core::CallOptions& options) const = 0;
  // The parts of a recorded stream body, as `recorded_stream_parts` gives them, or the error
  // the protocol's first-frame check reads in its first frame (the live call failed with it and
  // handed out no part). None when the body holds no frame of the provider's stream and the
  // recorded call did not read it as a stream.
  virtual std::optional<core::Result<std::vector<core::StreamPart>>> read_stream(
      std::string_view body, RecordedBody read, const StreamReply& head, std::string_view model_id,
      const core::CallOptions& options) const = 0;
  // Where the provider's error answers keep their message and code, as its endpoint names them.
  virtual const http::ErrorKeyPaths& error_paths() const = 0;
};

// The error the transport gave the recorded answer `response`, of an error status, read with
// the provider's error shape `paths`: the same message, code, body, request id and retry hint.
[[nodiscard]] core::CoreError recorded_status_error(const core::ResponseRecord& response,
                                                    const http::ErrorKeyPaths& paths);

// Registers `answers` (which live as long as the program) as the readers of `provider`'s
// recordings; the value is there to initialise the flag that does it, once, as the module loads.
bool register_recorded_answers(std::string_view provider, const RecordedAnswers& answers);
// The readers registered for `provider`, or null (a chat-completions provider's, read by the
// replay with that protocol's own reader).
[[nodiscard]] const RecordedAnswers* recorded_answers(std::string_view provider);

// The readers of a protocol of the kit's runner: the protocol made for the recording's model id
// reads the reply as the runner has it read, checks the first frame of a recorded stream as the
// runner has it checked, and its handler reads the frames. `paths` are the error shape its
// endpoint gives each request.
template <class P>
class ProtocolAnswers final : public RecordedAnswers {
 public:
  using Make = P (*)(std::string model_id);
  explicit constexpr ProtocolAnswers(
      Make make, const http::ErrorKeyPaths& paths = http::kErrorMessageTypePaths)
      : make_(make), paths_(&paths) {}

  core::Result<core::LanguageModelGenerateResult> read_reply(
      const Reply& reply, std::string_view model_id,
      const core::CallOptions& options) const override {
    BuiltRequest built;
    return read_protocol_reply(make_(std::string(model_id)), reply, options, built);
  }
  std::optional<core::Result<std::vector<core::StreamPart>>> read_stream(
      std::string_view body, RecordedBody read, const StreamReply& head, std::string_view model_id,
      const core::CallOptions& options) const override {
    using Frame = FrameOf<P>;
    RecordedFrames<Frame> frames = recorded_frames<Frame>(body);
    if (frames.frames.empty() && !read.streamed) return std::nullopt;
    const P protocol = make_(std::string(model_id));
    if constexpr (requires { protocol.first_frame_error(frames.frames.front(), head); }) {
      if (!frames.frames.empty()) {
        if (std::optional<core::CoreError> error =
                protocol.first_frame_error(frames.frames.front(), head))
          return std::unexpected(std::move(*error));
      }
    }
    BuiltRequest built;
    return recorded_stream_parts<Frame>(protocol.stream_handler(head, options, built),
                                        std::move(frames), read.ended,
                                        [](std::size_t, PartEmitter&) {});
  }
  const http::ErrorKeyPaths& error_paths() const override { return *paths_; }

 private:
  Make make_;
  const http::ErrorKeyPaths* paths_;
};

}  // namespace qelvo::adapter
