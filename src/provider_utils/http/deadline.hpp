#pragma once
// A call's total deadline, and the outer layer of a streamed body: the call's total, first-chunk
// and idle deadlines and its AbortSignal. After a deadline, an abort, an error or the end, every
// further pull gives the end of the stream.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/runtime/timer.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "provider_utils/http/chunk_stream.hpp"

namespace qelvo::http {

// The end of a call's `total_ms`: counted once, from the call's start, however many sends and
// pauses the call takes.
struct CallDeadline {
  core::SteadyTime at;  // SteadyTime::max() for a total past what the clock holds
  std::uint64_t total_ms = 0;

  // Timeout "total timeout after {total_ms}ms".
  [[nodiscard]] core::CoreError error() const;
};

// The deadline of `timeouts`' `total_ms` from `started`; none without a total.
[[nodiscard]] std::optional<CallDeadline> call_deadline(
    const std::optional<core::TimeoutConfiguration>& timeouts,
    std::chrono::steady_clock::time_point started);

// What ends a call between two steps of its own work (a body built, a recorded answer read):
// its abort signal fired, or its deadline passed. Nothing while the call may go on.
[[nodiscard]] std::optional<core::CoreError> call_ended(
    const std::optional<core::AbortSignal>& abort_signal,
    const std::optional<CallDeadline>& deadline);

class DeadlineStream final : public ChunkStream {
 public:
  DeadlineStream(ChunkStreamPtr inner, core::TimeoutConfiguration timeouts,
                 std::chrono::steady_clock::time_point started_at,
                 std::optional<core::AbortSignal> abort_signal);

  core::Task<std::optional<ChunkItem>> next() override;

 private:
  ChunkStreamPtr inner_;
  core::TimeoutConfiguration timeouts_;
  std::chrono::steady_clock::time_point started_at_;
  std::optional<std::chrono::steady_clock::time_point> last_chunk_at_;
  std::optional<core::AbortSignal> abort_signal_;
  bool awaiting_first_chunk_ = true;
  bool finished_ = false;
};

}  // namespace qelvo::http
