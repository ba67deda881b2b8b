#pragma once
// The logging layer of a streamed body: counts chunks, measures the time to the first one and the
// stream's duration, and, when the call is recorded, keeps the first 1 MiB of the body and
// completes the call's streamed exchange when the stream ends, fails or is dropped unfinished.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/recording/recorder.hpp"
#include "provider_utils/http/chunk_stream.hpp"
#include "provider_utils/http/exchange.hpp"

namespace qelvo::http {

// What a recorded stream needs to complete its exchange.
struct StreamRecording {
  std::string call_id;
  std::shared_ptr<core::Recorder> recorder;
  std::uint32_t attempt = 0;
  std::uint16_t status = 0;
  HeaderList headers;  // as received: the recorder masks them
  std::optional<std::uint64_t> ttfb_ms;
  std::string captured;
  std::uint64_t capture_limit = kRecordedBodyLimit;
  bool truncated = false;
  std::uint64_t stream_chunks = 0;
};

class LoggedStream final : public ChunkStream {
 public:
  LoggedStream(ChunkStreamPtr inner, std::chrono::steady_clock::time_point started_at,
               std::optional<StreamRecording> recording);
  // A stream dropped before its end records its exchange as "abandoned".
  ~LoggedStream() override;

  core::Task<std::optional<ChunkItem>> next() override;

 private:
  void finish_stream_exchange(std::optional<std::string> error);
  void end_event() const;

  ChunkStreamPtr inner_;
  std::chrono::steady_clock::time_point started_at_;
  std::optional<StreamRecording> recording_;
  std::uint64_t chunks_ = 0;
  bool first_chunk_seen_ = false;
  bool finished_ = false;
};

// The body text of a streamed exchange: the captured bytes as UTF-8 (invalid sequences replaced);
// when the capture was cut, trailing replacement characters dropped and "…(truncated)" appended.
// std::nullopt when nothing was captured.
std::optional<std::string> captured_body_text(const std::string& captured, bool truncated);

}  // namespace qelvo::http
