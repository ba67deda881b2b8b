#pragma once
// The attempt loop every request goes through: send, and after a failure that a later try may
// mend, wait an exponential back-off with full jitter (or the server's short retry hint) and send
// again. Every wait races the call's AbortSignal; every failed attempt is logged and recorded.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/async/task.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/error.hpp"
#include "core/types/retry_settings.hpp"
#include "provider_utils/http/curl_client.hpp"
#include "provider_utils/http/deadline.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/request.hpp"

namespace qelvo::http {

// kMaxBackoffWaitMs (error_response.hpp) is the longest single back-off wait. The configured
// back-off grows without bound (saturating), but no one wait exceeds it, so a large max_retries
// cannot stall a call for days.

// A successful attempt: the response with its body unread, the attempt's number (from 0), and
// the number its exchange has in a recorded call's record (the call's count: see
// core::RecordingContext).
struct SentResponse {
  ClientResponse response;
  std::uint32_t attempt = 0;
  std::uint32_t recorded_attempt = 0;
};

// Sends `request` on `client` until an attempt gets a 2xx status or the attempts allowed by
// `retry` are used up. Fails with the last attempt's error, Aborted, or a build error.
// `attempt_timeout` bounds each attempt in place of the client's own bound when set. `request`
// and `paths` are borrowed until the task completes.
core::Task<core::Result<SentResponse>> send_with_retry(
    core::RetrySettings retry, std::shared_ptr<CurlClient> client, const HttpRequest& request,
    const ErrorKeyPaths& paths, std::optional<std::chrono::milliseconds> attempt_timeout = {});

// Waits `duration`, or ends with Aborted as soon as `signal` fires (a fired signal wins even over
// a zero wait). Without a signal a plain wait.
core::Task<core::Result<void>> sleep_or_abort(std::chrono::milliseconds duration,
                                              std::optional<core::AbortSignal> signal);

// For a failure that only the answer's body reported (a success status whose body is an error):
// when `error` is retryable and `attempts` (sent so far) leave a retry in `retry`, waits the
// back-off the attempt loop would have waited after as many attempts (or the error's short retry
// hint) and answers true; false at once otherwise. Ends with Aborted when `signal` fires, and
// with the deadline's timeout when `deadline` comes during the wait, as the attempt loop's own
// waits end at the call's deadline.
core::Task<core::Result<bool>> wait_to_retry_answer(const core::RetrySettings& retry,
                                                    std::uint32_t attempts,
                                                    const core::CoreError& error,
                                                    std::optional<core::AbortSignal> signal,
                                                    std::optional<CallDeadline> deadline = {});

// The back-off wait before the next attempt, before jitter: a server hint under 60 s is obeyed,
// a longer one only while it is shorter than the back-off; never more than kMaxBackoffWaitMs.
std::int64_t retry_delay_ms(std::optional<std::uint64_t> hint_ms, std::int64_t backoff_ms) noexcept;

// `backoff_ms * factor`, saturating at the largest signed 64-bit value.
std::int64_t grow_backoff(std::int64_t backoff_ms, std::uint32_t factor) noexcept;

}  // namespace qelvo::http
