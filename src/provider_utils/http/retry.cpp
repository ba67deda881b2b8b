/*
 * Turns one request into a series of attempts and hands back either a 2xx response with its body
 * unread or an error. Each pass of the loop rebuilds the wire request, sends it, and on failure
 * records the outcome and decides whether to wait and go round again. The waits come from a chain
 * of small pure steps: the back-off grows, a server hint may replace it, a cap limits it and
 * jitter picks the actual time. A second entry point runs the same chain for errors found only in
 * an answer's body, rebuilding the back-off from the number of attempts because it has no loop
 * state.
 */
#include "provider_utils/http/retry.hpp"

#include <limits>
#include <random>

#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"
#include "provider_utils/http/body_stream.hpp"
#include "provider_utils/logging/body.hpp"
#include "provider_utils/logging/log.hpp"

namespace qelvo::http {

namespace {

using logging::Level;
using Clock = std::chrono::steady_clock;

// Picks a wait evenly from 0 up to but not including the delay, so 1000 gives 0 to 999 and 1 gives
// 0.
std::uint64_t jitter(std::int64_t delay_ms) {
  // Without this exit a delay of 0 would wrap to the largest unsigned value in the subtraction
  // below.
  if (delay_ms <= 0) return 0;
  // One generator per thread, seeded on first use, so threads draw without sharing state or a
  // lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> pick(0, static_cast<std::uint64_t>(delay_ms) - 1);
  return pick(rng);
}

// Takes the client and wire request by value, so the coroutine's own frame keeps both alive while
// the send is suspended.
core::Task<core::Result<ClientResponse>> send_once(std::shared_ptr<CurlClient> client,
                                                   WireRequest wire) {
  auto sent = co_await client->send(std::move(wire));
  if (!sent) co_return std::unexpected(body_read_error(std::move(sent.error())));
  co_return std::move(*sent);
}

// Owns the response for as long as its body is being read, so the caller can race the whole read
// as one task.
core::Task<core::Result<std::string>> read_error_text(ClientResponse response,
                                                      std::optional<std::string> request_id) {
  BodyChunkStream body(std::move(response), std::move(request_id));
  co_return co_await read_error_body(body);
}

// Gives a bare sleep a Result type, as the abort race and the deadline wrapper need a task that
// can carry an error.
core::Task<core::Result<void>> plain_sleep(std::chrono::milliseconds d) {
  co_await core::sleep_for(d);
  co_return core::Result<void>{};
}

// Records one failed attempt; the snapshot is built only when the call is recorded.
void record_failed(const HttpRequest& request, std::uint32_t attempt, std::uint64_t latency_ms,
                   const core::CoreError& error, std::optional<core::ResponseRecord> response) {
  if (!request.recording) return;
  record_exchange(request.recording, request_view(request), attempt, latency_ms, error.to_string(),
                  std::move(response));
}

}  // namespace

std::int64_t retry_delay_ms(std::optional<std::uint64_t> hint_ms,
                            std::int64_t backoff_ms) noexcept {
  std::int64_t delay = backoff_ms;
  if (hint_ms) {
    // Clamped before the cast, since a hint above the signed maximum would otherwise turn negative
    // and look like a very short wait.
    const auto hint = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*hint_ms, std::numeric_limits<std::int64_t>::max()));
    // With a back-off of 2000, a hint of 5000 is taken but one of 90000 is ignored; with a
    // back-off of 120000 that same 90000 is taken, then capped below.
    if (hint < 60000 || hint < backoff_ms) delay = hint;
  }
  return std::min(delay, kMaxBackoffWaitMs);
}

std::int64_t grow_backoff(std::int64_t backoff_ms, std::uint32_t factor) noexcept {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Also keeps a zero factor out of the division below; a back-off that has reached 0 stays 0.
  if (backoff_ms <= 0 || factor == 0) return 0;
  // Compares by division because the multiplication itself could overflow, which is undefined for
  // signed integers.
  if (backoff_ms > kMax / static_cast<std::int64_t>(factor)) return kMax;
  return backoff_ms * static_cast<std::int64_t>(factor);
}

core::Task<core::Result<void>> sleep_or_abort(std::chrono::milliseconds duration,
                                              std::optional<core::AbortSignal> signal) {
  if (!signal) co_return co_await plain_sleep(duration);
  co_return co_await core::race_abort_cancellable(*signal, plain_sleep(duration));
}

core::Task<core::Result<SentResponse>> send_with_retry(
    core::RetrySettings retry, std::shared_ptr<CurlClient> client, const HttpRequest& request,
    const ErrorKeyPaths& paths, std::optional<std::chrono::milliseconds> attempt_timeout) {
  const std::string_view method = method_name(request.method);
  // The host is parsed only for a span that records it.
  const std::string host =
      logging::enabled(Level::Debug, kHttpTarget) ? host_for_log(request.url) : std::string();
  logging::Span span(Level::Debug, kHttpTarget, "http_request",
                     {{"method", method}, {"host", host}, {"attempt", 0u}});

  std::optional<std::uint16_t> last_status;
  std::optional<core::CoreError> last_error;
  std::int64_t backoff_ms = retry.base_delay.count() < 0 ? 0 : retry.base_delay.count();
  std::uint32_t attempt = 0;

  for (;; ++attempt) {
    const auto attempt_started = Clock::now();
    // The loop's own count decides about retries; this number only labels the exchange in the
    // record, and the two can differ when the call is recorded.
    const std::uint32_t recorded =
        request.recording ? request.recording->take_attempt_number(attempt) : attempt;
    if (logging::enabled(Level::Debug, kHttpTarget)) {
      span.event(Level::Debug, kHttpTarget, "request",
                 {{"method", method},
                  {"url", url_for_log(request.url)},
                  {"body_size", request_body_size(request)},
                  {"header_count", request.headers.size()}});
    }
    // The level first: it is an atomic load where the body switch reads the environment.
    if (std::holds_alternative<JsonBody>(request.body) &&
        logging::enabled(Level::Trace, kHttpTarget) && logging::log_body_enabled()) {
      span.event(Level::Trace, kHttpTarget, "request_body",
                 {{"body", logging::sanitize_body_for_log(*request_body_text(request))}});
    }

    // Starts as Aborted, so a signal that has already fired skips building and sending and falls
    // into the failure branch below.
    core::Result<ClientResponse> outcome = std::unexpected(core::CoreError::aborted());
    if (!(request.abort_signal && request.abort_signal->is_aborted())) {
      // Built anew for each attempt because sending consumes it, while the borrowed request stays
      // unchanged.
      auto wire = build_client_request(request, attempt_timeout);
      if (!wire) {
        outcome = std::unexpected(std::move(wire.error()));
      } else if (request.abort_signal) {
        outcome = co_await core::race_abort_cancellable(*request.abort_signal,
                                                        send_once(client, std::move(*wire)));
      } else {
        outcome = co_await send_once(client, std::move(*wire));
      }
    }
    // Taken before an error body is read, so the latency of a failed status does not include that
    // read.
    const std::uint64_t latency_ms = whole_ms(Clock::now() - attempt_started);

    if (outcome) {
      const std::uint16_t status = outcome->status();
      last_status = status;
      span.event(Level::Debug, kHttpTarget, "response",
                 {{"status", status}, {"latency_ms", latency_ms}});
      if (status >= 200 && status <= 299)
        co_return SentResponse{std::move(*outcome), attempt, recorded};

      // Hints and header copies must be taken before the response is moved into the body read
      // below.
      ResponseHints hints =
          response_hints(status, outcome->headers(), std::chrono::system_clock::now());
      HeaderList recorded_headers;
      if (request.recording) recorded_headers = redacted_response_headers(outcome->headers());
      ResponseHeaders error_headers;
      if (paths.read) error_headers = outcome->headers();
      // (No co_await inside ?: here: GCC 12 destroys the result of such an expression early.)
      auto read = read_error_text(std::move(*outcome), hints.request_id);
      core::Result<std::string> body = std::unexpected(core::CoreError::aborted());
      if (request.abort_signal)
        body = co_await core::race_abort_cancellable(*request.abort_signal, std::move(read));
      else
        body = co_await std::move(read);
      // A failed read ends the call as Aborted, with no record of the attempt and no retry.
      if (!body) co_return std::unexpected(core::CoreError::aborted());

      core::CoreError error = with_hints(
          api_error_from_response(status, *body, paths, error_headers), std::move(hints));
      if (request.recording)
        record_failed(request, recorded, latency_ms, error,
                      snapshot_response(status, std::move(recorded_headers), *body));
      const auto* api = error.api_call_error();
      // A status that no retry can mend returns here, so the closing "failed" event is logged only
      // for errors that leave through the end of the loop.
      if (!api || !api->is_retryable) co_return std::unexpected(std::move(error));
      last_error = std::move(error);
    } else {
      record_failed(request, recorded, latency_ms, outcome.error(), std::nullopt);
      last_error = std::move(outcome.error());
    }

    const auto* api = last_error->api_call_error();
    // Attempts count from 0, so max_retries of 2 allows three sends: attempts 0 and 1 may be
    // followed by another, attempt 2 breaks. Errors that are not API call errors, such as a build
    // error, stop at once.
    if (!api || !api->is_retryable || attempt >= retry.max_retries) break;

    const std::uint64_t wait_ms = jitter(retry_delay_ms(api->retry_after_ms, backoff_ms));
    span.event(Level::Warn, kHttpTarget, "retry",
               {{"attempt", attempt + 1},
                {"max_retries", retry.max_retries},
                {"status", last_status.value_or(0)},
                {"delay_ms", wait_ms},
                {"reason", core_error_kind(*last_error)}});
    span.record("attempt", attempt + 1);
    auto slept = co_await sleep_or_abort(std::chrono::milliseconds(wait_ms), request.abort_signal);
    if (!slept) co_return std::unexpected(std::move(slept.error()));
    // Grown only after the wait, so the first retry uses the base delay; a server hint changes a
    // single wait and not this progression.
    backoff_ms = grow_backoff(backoff_ms, retry.backoff_factor);
  }

  // An abort is the caller's own choice, so it is not logged as a failure.
  if (!last_error->is(core::CoreErrorKind::Aborted)) {
    span.event(Level::Error, kHttpTarget, "failed",
               {{"status", last_status.value_or(0)},
                {"attempts", attempt + 1},
                {"reason", core_error_kind(*last_error)}});
  }
  co_return std::unexpected(std::move(*last_error));
}

core::Task<core::Result<bool>> wait_to_retry_answer(const core::RetrySettings& retry,
                                                    std::uint32_t attempts,
                                                    const core::CoreError& error,
                                                    std::optional<core::AbortSignal> signal,
                                                    std::optional<CallDeadline> deadline) {
  const core::ApiCallError* api = error.api_call_error();
  // Here attempts counts from 1: with max_retries of 2, a third sent attempt answers false, just
  // where the attempt loop would stop.
  if (api == nullptr || !api->is_retryable || attempts == 0 || attempts > retry.max_retries)
    co_return false;
  std::int64_t backoff_ms = retry.base_delay.count() < 0 ? 0 : retry.base_delay.count();
  // Replays the growth of the earlier waits: a base of 500, a factor of 2 and 3 attempts give 500,
  // 1000, then 2000.
  for (std::uint32_t i = 1; i < attempts; ++i)
    backoff_ms = grow_backoff(backoff_ms, retry.backoff_factor);
  const std::uint64_t wait_ms = jitter(retry_delay_ms(api->retry_after_ms, backoff_ms));
  logging::event(Level::Warn, kHttpTarget, "retry",
                 {{"attempt", attempts},
                  {"max_retries", retry.max_retries},
                  {"delay_ms", wait_ms},
                  {"reason", core_error_kind(error)}});
  // A wait that reaches the deadline ends there: nothing sent after it could come back in time.
  auto wait = sleep_or_abort(std::chrono::milliseconds(wait_ms), std::move(signal));
  core::Result<void> slept = std::unexpected(core::CoreError::aborted());
  if (deadline)
    slept = co_await core::with_deadline(std::move(wait), deadline->at, deadline->error());
  else
    slept = co_await std::move(wait);
  // Abort and deadline both arrive as errors, so the caller can tell them from a plain false,
  // which means the original error stands.
  if (!slept) co_return std::unexpected(std::move(slept.error()));
  co_return true;
}

}  // namespace qelvo::http
