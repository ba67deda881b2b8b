/*
 * Turns a call's timeout settings into points on the steady clock and ends work that runs past
 * them. One part checks between steps whether a call has been aborted or has used up its total.
 * The other wraps a chunk stream and, on each pull, works out the single deadline that applies at
 * that moment from the call's start and the last chunk's arrival. A timeout, an abort or an inner
 * error reaches the reader once, as an item, and sets the finished flag.
 */
#include "provider_utils/http/deadline.hpp"

#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"

namespace qelvo::http {

namespace {

using Clock = std::chrono::steady_clock;

core::SteadyTime after(Clock::time_point from, std::uint64_t ms) {
  // Saturates: a deadline past what the clock can hold is no practical limit, not an error.
  return core::deadline_after(std::chrono::duration<std::uint64_t, std::milli>(ms), from);
}

// The outer Result leaves room for a timeout or abort beside the item's own error. The task holds
// `inner` by reference, so the stream must outlive it.
core::Task<core::Result<std::optional<ChunkItem>>> pull(ChunkStream& inner) {
  co_return co_await inner.next();
}

}  // namespace

core::CoreError CallDeadline::error() const {
  return core::CoreError::timeout("total timeout after " + std::to_string(total_ms) + "ms");
}

std::optional<CallDeadline> call_deadline(const std::optional<core::TimeoutConfiguration>& timeouts,
                                          Clock::time_point started) {
  // A total of 0 still counts as a total: its deadline is the start itself.
  if (!timeouts || !timeouts->total_ms) return std::nullopt;
  return CallDeadline{after(started, *timeouts->total_ms), *timeouts->total_ms};
}

std::optional<core::CoreError> call_ended(const std::optional<core::AbortSignal>& abort_signal,
                                          const std::optional<CallDeadline>& deadline) {
  // The abort is checked first, so a call both aborted and overdue reports the abort.
  if (abort_signal && abort_signal->is_aborted()) return core::CoreError::aborted();
  if (deadline && Clock::now() >= deadline->at) return deadline->error();
  return std::nullopt;
}

DeadlineStream::DeadlineStream(ChunkStreamPtr inner, core::TimeoutConfiguration timeouts,
                               Clock::time_point started_at,
                               std::optional<core::AbortSignal> abort_signal)
    : inner_(std::move(inner)),
      timeouts_(timeouts),
      started_at_(started_at),
      abort_signal_(std::move(abort_signal)) {}

core::Task<std::optional<ChunkItem>> DeadlineStream::next() {
  if (finished_) co_return std::nullopt;
  if (abort_signal_ && abort_signal_->is_aborted()) {
    finished_ = true;
    co_return ChunkItem(std::unexpected(core::CoreError::aborted()));
  }

  // The deadline that applies now: the phase's own (first chunk, then idle) when it comes no
  // later than the total one (a tie reports the phase), else the total.
  std::optional<core::SteadyTime> deadline;
  const char* message = "total timeout";
  if (awaiting_first_chunk_) {
    if (timeouts_.first_chunk_ms) {
      deadline = after(started_at_, *timeouts_.first_chunk_ms);
      message = "first chunk timeout";
    }
  } else if (timeouts_.chunk_ms && last_chunk_at_) {
    // With a 5000 ms limit and a chunk stamped at 10 s, this gives 15 s, whenever the next pull
    // starts.
    deadline = after(*last_chunk_at_, *timeouts_.chunk_ms);
    message = "chunk idle timeout";
  }
  if (timeouts_.total_ms) {
    const core::SteadyTime total = after(started_at_, *timeouts_.total_ms);
    // With a total ending at 30 s and an idle limit ending at 35 s, the total replaces both
    // deadline and message.
    if (!deadline || total < *deadline) {
      deadline = total;
      message = "total timeout";
    }
  }

  core::Result<std::optional<ChunkItem>> outcome = std::optional<ChunkItem>();
  if (!deadline || *deadline == core::SteadyTime::max()) {
    if (abort_signal_)
      outcome = co_await core::race_abort_cancellable(*abort_signal_, pull(*inner_));
    else
      outcome = co_await pull(*inner_);
  } else {
    // An overdue deadline ends the stream before the inner pull is started.
    if (Clock::now() >= *deadline) {
      finished_ = true;
      co_return ChunkItem(std::unexpected(core::CoreError::timeout(message)));
    }
    auto bounded = core::with_deadline(pull(*inner_), *deadline, core::CoreError::timeout(message));
    if (abort_signal_)
      outcome = co_await core::race_abort_cancellable(*abort_signal_, std::move(bounded));
    else
      outcome = co_await std::move(bounded);
  }

  if (!outcome) {
    // Aborted or a deadline: the inner pull was given up and the stream is over.
    finished_ = true;
    co_return ChunkItem(std::unexpected(std::move(outcome.error())));
  }
  std::optional<ChunkItem>& item = *outcome;
  // Both the inner stream's end and an error item are passed on and finish this stream.
  if (!item || !*item) {
    finished_ = true;
    co_return std::move(item);
  }
  awaiting_first_chunk_ = false;
  // Stamped on arrival, so time the reader spends before its next pull counts as idle time.
  last_chunk_at_ = Clock::now();
  co_return std::move(item);
}

}  // namespace qelvo::http
