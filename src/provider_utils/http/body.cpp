/*
 * Carries a whole-body call from sending to the finished response. Both entry points go through
 * one coroutine, which sends with retries, reads the body, logs it and closes the call's record;
 * they differ only in whether a total deadline surrounds it. A body that fails to arrive after a
 * successful send is recorded and returned as an error, and is not sent again here.
 */
#include "provider_utils/http/body.hpp"

#include <limits>

#include "core/encoding/utf8_text.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"
#include "provider_utils/http/body_stream.hpp"
#include "provider_utils/http/client.hpp"
#include "provider_utils/http/retry.hpp"
#include "provider_utils/logging/body.hpp"
#include "provider_utils/logging/log.hpp"
#include "provider_utils/logging/setup.hpp"

namespace qelvo::http {

namespace {

using Clock = std::chrono::steady_clock;

// Holds the response by reference, so the caller must keep it alive until the read ends.
core::Task<core::Result<std::string>> read_whole(ClientResponse& response) {
  auto body = co_await response.read_all(kWholeBodyLimit);
  if (!body) {
    core::CoreError error = body_read_error(std::move(body.error()));
    // The same reply would be just as large next time.
    if (response.body_too_large()) error.api_call_error()->is_retryable = false;
    co_return std::unexpected(std::move(error));
  }
  co_return std::move(*body);
}

void record_body_failure(const HttpRequest& request, std::uint32_t attempt, Clock::time_point start,
                         std::string error) {
  // A call that is not recorded has no exchange to add or finalize.
  if (!request.recording) return;
  record_exchange(request.recording, request_view(request), attempt, whole_ms(Clock::now() - start),
                  std::move(error), std::nullopt);
  finalize_exchanges(request.recording);
}

// The request is owned by this coroutine, but `paths` is a reference kept across suspensions, so
// the caller's object must outlive the task.
core::Task<core::Result<HttpResponse>> read_body(HttpRequest request, core::RetrySettings retry,
                                                 const ErrorKeyPaths& paths,
                                                 std::optional<std::chrono::milliseconds> attempt) {
  logging::auto_init_logging();
  auto client = shared_request_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  const auto start = Clock::now();

  auto sent = co_await send_with_retry(retry, *client, request, paths, attempt);
  if (!sent) co_return std::unexpected(std::move(sent.error()));

  HttpResponse out;
  out.status = sent->response.status();
  out.headers = response_header_map(sent->response.headers());
  // Attempts are numbered from zero: success on attempt 2 means three were sent.
  out.attempts = sent->attempt + 1;
  out.recorded_attempt = sent->recorded_attempt;

  // Only a starting value; both branches below replace it.
  core::Result<std::string> body = std::unexpected(core::CoreError::aborted());
  // With a signal, the body read is raced against the abort, so a caller can still stop the call
  // after the status and headers have arrived.
  if (request.abort_signal)
    body = co_await core::race_abort_cancellable(*request.abort_signal, read_whole(sent->response));
  else
    body = co_await read_whole(sent->response);
  if (!body) {
    // An abort is recorded under a fixed text that shows the reply had already begun successfully.
    if (body.error().is(core::CoreErrorKind::Aborted)) {
      record_body_failure(request, sent->recorded_attempt, start, "aborted after 2xx");
      co_return std::unexpected(core::CoreError::aborted());
    }
    const auto* api = body.error().api_call_error();
    // The message is recorded before the error is moved into the return value below.
    record_body_failure(request, sent->recorded_attempt, start,
                        api ? api->message : body.error().to_string());
    co_return std::unexpected(std::move(body.error()));
  }
  out.body = std::move(*body);

  // Both switches are tested before the body is converted, so the extra copy is made only when it
  // will be logged. The conversion affects the log alone; `out.body` keeps the bytes as received.
  if (logging::enabled(logging::Level::Trace, kHttpTarget) && logging::log_body_enabled()) {
    logging::event(logging::Level::Trace, kHttpTarget, "response_body",
                   {{"body", logging::sanitize_body_for_log(
                                 encoding::to_utf8_lossy(std::string_view(out.body)))}});
  }

  if (request.recording) {
    // The request is not sent again: what it holds moves into the record.
    record_response_exchange(*request.recording, take_sent_request(request), sent->recorded_attempt,
                             out.status, header_pairs(out.headers), capture_reply(out.body),
                             whole_ms(Clock::now() - start), true);
    finalize_exchanges(request.recording);
  }
  co_return out;
}

}  // namespace

// A total of 20000 gives std::nullopt, as the call's deadline comes before the client's bound;
// 45000 gives 45000 ms.
std::optional<std::chrono::milliseconds> attempt_bound_for(std::optional<std::uint64_t> total_ms) {
  // The request client cuts an attempt at 30 s; a call that allows longer lets its attempts run
  // up to its own total instead (beyond what curl can count, no bound at all).
  if (!total_ms || *total_ms <= kRequestClientTimeoutMs) return std::nullopt;
  // This is 9223372036854, the largest count of milliseconds that still fits 64 signed bits when
  // multiplied by a million. Totals from there on become 0, meaning no bound.
  constexpr std::uint64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000000;
  return std::chrono::milliseconds(*total_ms < kLongest ? static_cast<std::int64_t>(*total_ms) : 0);
}

core::Task<core::Result<HttpResponse>> send_and_read_body(HttpRequest request,
                                                          core::RetrySettings retry,
                                                          const ErrorKeyPaths& paths) {
  co_return co_await read_body(std::move(request), retry, paths, std::nullopt);
}

core::Task<core::Result<HttpResponse>> send_request(
    HttpRequest request, core::RetrySettings retry, const ErrorKeyPaths& paths,
    std::optional<core::TimeoutConfiguration> timeouts,
    std::optional<std::chrono::steady_clock::time_point> started) {
  // Counting from `started` lets several requests of one call share a single total.
  const std::optional<CallDeadline> deadline =
      call_deadline(timeouts, started.value_or(Clock::now()));
  if (!deadline) co_return co_await read_body(std::move(request), retry, paths, std::nullopt);
  // A zero total is answered before anything is sent or recorded.
  if (deadline->total_ms == 0) co_return std::unexpected(core::CoreError::timeout("total timeout"));

  const auto attempt = attempt_bound_for(deadline->total_ms);
  // The deadline covers all of it, retries and body read included, while `attempt` limits each try
  // on its own.
  co_return co_await core::with_deadline(read_body(std::move(request), retry, paths, attempt),
                                         deadline->at, deadline->error());
}

}  // namespace qelvo::http
