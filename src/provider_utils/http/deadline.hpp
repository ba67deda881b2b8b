#pragma once
// The outer layer of a streamed body: the call's total, first-chunk and idle deadlines and its
// AbortSignal. After a deadline, an abort, an error or the end, every further pull gives the end.

#include <chrono>
#include <optional>

#include "core/types/abort_signal.hpp"
#include "core/types/options.hpp"
#include "provider_utils/http/chunk_stream.hpp"

namespace qelvo::http {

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
