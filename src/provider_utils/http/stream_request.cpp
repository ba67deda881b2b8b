/*
 * Connects with retries, then builds the body as layers: BodyChunkStream reads the response,
 * LoggedStream counts and records its chunks, and DeadlineStream goes outermost when the call has
 * a time limit or an abort signal. A recorded call enters its exchange at the response head, and
 * LoggedStream completes it under the same call id and attempt number. The total deadline covers
 * the connect phase as a whole, retries included.
 */
#include "provider_utils/http/stream_request.hpp"

#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/body_stream.hpp"
#include "provider_utils/http/client.hpp"
#include "provider_utils/http/deadline.hpp"
#include "provider_utils/http/retry.hpp"
#include "provider_utils/http/stream_log.hpp"
#include "provider_utils/logging/log.hpp"
#include "provider_utils/logging/setup.hpp"

namespace qelvo::http {

namespace {

using Clock = std::chrono::steady_clock;

// The lookup is exact, so the map's names must be in lower case; "x-request-id" wins when both
// headers are present.
std::optional<std::string> find_request_id(
    const std::unordered_map<std::string, std::string>& headers) {
  for (std::string_view name : {"x-request-id", "request-id"}) {
    if (auto it = headers.find(std::string(name)); it != headers.end()) return it->second;
  }
  return std::nullopt;
}

// `head_bound` replaces the stream client's 30 s wait for each attempt's response head.
core::Task<core::Result<StreamResponse>> connect_event_stream(
    HttpRequest request, core::RetrySettings retry, const ErrorKeyPaths& paths,
    std::optional<std::chrono::milliseconds> head_bound) {
  logging::auto_init_logging();
  auto client = shared_stream_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Taken before the first attempt and later given to LoggedStream, so the time to the first chunk
  // and the stream's duration include connecting and any failed attempts.
  const auto connect_start = Clock::now();

  auto sent = co_await send_with_retry(retry, *client, request, paths, head_bound);
  if (!sent) co_return std::unexpected(std::move(sent.error()));

  StreamResponse out;
  out.status = sent->response.status();
  out.headers = response_header_map(sent->response.headers());
  // sent->attempt counts from zero: success on the third try has attempt 2 and reports 3.
  out.attempts = sent->attempt + 1;
  out.recorded_attempt = sent->recorded_attempt;
  logging::event(logging::Level::Debug, kHttpTarget, "stream_connected", {{"status", out.status}});

  std::optional<StreamRecording> recording;
  if (request.recording) {
    HeaderList headers = header_pairs(out.headers);
    // The head has come: the request is not sent again.
    record_response_exchange(*request.recording, take_sent_request(request), sent->recorded_attempt,
                             out.status, headers, std::nullopt,
                             whole_ms(Clock::now() - connect_start), false);

    recording.emplace();
    recording->call_id = request.recording->call_id;
    recording->recorder = request.recording->recorder;
    recording->attempt = sent->recorded_attempt;
    recording->status = out.status;
    // The list is moved only here because record_response_exchange needs it first.
    recording->headers = std::move(headers);
  }

  // The request id comes from out.headers, filled earlier, and not from the response, which this
  // same call moves away.
  auto body =
      std::make_unique<BodyChunkStream>(std::move(sent->response), find_request_id(out.headers));
  out.body = std::make_unique<LoggedStream>(std::move(body), connect_start, std::move(recording));
  co_return out;
}

}  // namespace

// The coroutine keeps `paths` as a reference, so the caller's object must live until the task has
// finished.
core::Task<core::Result<StreamResponse>> open_streaming_response(
    HttpRequest request, core::RetrySettings retry, const ErrorKeyPaths& paths,
    std::optional<core::TimeoutConfiguration> timeouts,
    std::optional<std::chrono::steady_clock::time_point> started) {
  const core::TimeoutConfiguration config = timeouts.value_or(core::TimeoutConfiguration{});
  const auto call_start = started.value_or(Clock::now());
  // The signal outlives the connection, which takes the rest of the request.
  std::optional<core::AbortSignal> abort_signal = request.abort_signal;

  // Both branches below overwrite this starting value or return, so its aborted error does not
  // reach the caller.
  core::Result<StreamResponse> connected = std::unexpected(core::CoreError::aborted());
  if (const std::optional<CallDeadline> deadline = call_deadline(config, call_start)) {
    if (deadline->total_ms == 0)
      co_return std::unexpected(core::CoreError::timeout("total timeout"));
    connected =
        co_await core::with_deadline(connect_event_stream(std::move(request), retry, paths,
                                                          attempt_bound_for(deadline->total_ms)),
                                     deadline->at, deadline->error());
  } else {
    // Without a total limit, std::nullopt leaves the stream client's own wait for each response
    // head in force.
    connected = co_await connect_event_stream(std::move(request), retry, paths, std::nullopt);
  }
  if (!connected) co_return std::unexpected(std::move(connected.error()));

  // Passing call_start rather than the present time makes connecting count: with a total of 10 s
  // and 4 s spent on the connection, 6 s are left for the body. With no limit and no signal, the
  // caller gets the LoggedStream directly.
  if (config.total_ms || config.first_chunk_ms || config.chunk_ms || abort_signal) {
    connected->body = std::make_unique<DeadlineStream>(std::move(connected->body), config,
                                                       call_start, std::move(abort_signal));
  }
  co_return std::move(*connected);
}

}  // namespace qelvo::http
