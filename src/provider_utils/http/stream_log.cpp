/*
 * Hands the inner stream's chunks on unchanged while counting and timing them and, for a recorded
 * call, copying their bytes up to a limit. The first end or error that next() meets sets
 * finished_, logs stream_end and passes the recording to the recorder; if neither came, the
 * destructor passes it on. finish_stream_exchange empties recording_, so a stream completes its
 * exchange at most once.
 */
#include "provider_utils/http/stream_log.hpp"

#include "core/encoding/utf8_text.hpp"
#include "provider_utils/http/request.hpp"
#include "provider_utils/logging/log.hpp"

namespace qelvo::http {

namespace {
using logging::Level;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

std::optional<std::string> captured_body_text(const std::string& captured, bool truncated) {
  if (captured.empty()) return std::nullopt;
  std::string text = encoding::to_utf8_lossy(std::string_view(captured));
  if (truncated) {
    // The cut can split a character, whose leftover bytes the lossy conversion turns into U+FFFD:
    // "ab" and two bytes of a three-byte character end up as "ab" and the marker.
    while (text.ends_with(kReplacement))
      text.resize(text.size() - kReplacement.size());
    text += core::kTruncatedBodyMarker;
  }
  return text;
}

LoggedStream::LoggedStream(ChunkStreamPtr inner, Clock::time_point started_at,
                           std::optional<StreamRecording> recording)
    : inner_(std::move(inner)), started_at_(started_at), recording_(std::move(recording)) {}

LoggedStream::~LoggedStream() {
  if (recording_ && !finished_) finish_stream_exchange("abandoned");
}

void LoggedStream::end_event() const {
  if (!logging::enabled(Level::Debug, kHttpTarget)) return;
  logging::event(Level::Debug, kHttpTarget, "stream_end",
                 {{"chunks", chunks_}, {"duration_ms", whole_ms(Clock::now() - started_at_)}});
}

core::Task<std::optional<ChunkItem>> LoggedStream::next() {
  if (finished_) co_return std::nullopt;
  // A cancelled wait (a deadline or abort above us won) unwinds through here untouched.
  std::optional<ChunkItem> item = co_await inner_->next();
  if (!item) {
    finished_ = true;
    end_event();
    if (recording_) finish_stream_exchange(std::nullopt);
    co_return std::nullopt;
  }
  // An error is the last item: the caller still gets it, and the next call returns std::nullopt
  // without asking inner_ again.
  if (!*item) {
    finished_ = true;
    end_event();
    if (recording_) finish_stream_exchange(item->error().to_string());
    co_return item;
  }
  const std::string& chunk = **item;
  if (!first_chunk_seen_) {
    first_chunk_seen_ = true;
    const std::uint64_t ttfb_ms = whole_ms(Clock::now() - started_at_);
    logging::event(Level::Debug, kHttpTarget, "stream_first_byte", {{"ttfb_ms", ttfb_ms}});
    if (recording_) recording_->ttfb_ms = ttfb_ms;
  }
  ++chunks_;
  if (recording_) {
    auto& r = *recording_;
    // Once set, truncated stops the copying, so the capture stays a prefix of the body. With a
    // limit of 10 and 7 bytes held, a chunk of 5 adds 3 and sets it; a chunk of 3 fills the
    // capture and leaves it unset until another chunk comes.
    if (!r.truncated) {
      const std::uint64_t room =
          r.captured.size() >= r.capture_limit ? 0 : r.capture_limit - r.captured.size();
      if (room == 0) {
        r.truncated = true;
      } else if (chunk.size() > room) {
        r.captured.append(chunk, 0, room);
        r.truncated = true;
      } else {
        r.captured.append(chunk);
      }
    }
    r.stream_chunks = chunks_;
  }
  co_return item;
}

void LoggedStream::finish_stream_exchange(std::optional<std::string> error) {
  // A moved-from optional still holds a value, so the reset is what makes later tests of
  // recording_ fail.
  StreamRecording r = std::move(*recording_);
  recording_.reset();
  // The capture moves into the record; the recorder converts and masks it off the stream's path.
  r.recorder->response_data_built_later(
      r.call_id, r.attempt,
      [status = r.status, headers = std::move(r.headers), captured = std::move(r.captured),
       truncated = r.truncated, chunks = r.stream_chunks, ttfb_ms = r.ttfb_ms]() mutable {
        core::ResponseRecord response;
        response.status = status;
        mask_sensitive_values(headers);
        response.headers = std::move(headers);
        response.body = captured_body_text(captured, truncated);
        response.stream_chunks = chunks;
        response.ttfb_ms = ttfb_ms;
        if (truncated) response.body_truncated = true;
        return response;
      },
      std::move(error));
  r.recorder->close_transport(r.call_id);
}

}  // namespace qelvo::http
