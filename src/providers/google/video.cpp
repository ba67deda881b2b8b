/*
 * Runs one video generation as a long-running operation: a POST starts it and returns an operation
 * name, then GET requests poll that name until a reply holds videos or an error. generate puts the
 * total deadline around run, which does the requests in order, while the detail functions make the
 * start body and read the replies.
 */
#include "providers/google/video.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/retry.hpp"
#include "providers/google/config.hpp"
#include "providers/google/detail/video_operation.hpp"

namespace qelvo::providers::google {

// The options are held by reference while the task is suspended, so the caller must keep them
// alive until it finishes.
core::Task<core::Result<core::VideoResult>> GoogleVideoModel::generate(
    const core::VideoCallOptions& options) const {
  const std::optional<std::uint64_t> total_ms =
      options.timeout ? options.timeout->total_ms : std::nullopt;
  if (!total_ms) co_return co_await run(options);
  // A limit of zero fails before run is started, so no request is sent.
  if (*total_ms == 0) co_return std::unexpected(core::CoreError::timeout("total timeout"));
  // One deadline covers the start request, the pauses and the polls together.
  co_return co_await core::with_deadline(
      run(options),
      core::deadline_after(std::chrono::duration<std::uint64_t, std::milli>(*total_ms)),
      core::CoreError::timeout("total timeout after " + std::to_string(*total_ms) + "ms"));
}

core::Task<core::Result<core::VideoResult>> GoogleVideoModel::run(
    const core::VideoCallOptions& options) const {
  core::Result<detail::VideoStart> body = detail::video_start_body(options);
  if (!body) co_return std::unexpected(std::move(body.error()));

  // Both requests send the same list; the start body's JSON type comes from the transport.
  http::HeaderList headers;
  for (auto& [name, value] : build_google_headers(settings_.api_key, options.headers))
    headers.emplace_back(name, std::move(value));

  // The headers are copied, not moved, because the polls below send them again.
  adapter::ProviderRequest start{
      settings_.base_url + "/models/" + settings_.model_id + ":predictLongRunning", headers,
      http::JsonBody{std::move(body->body)}, core::default_retry_settings(), &kGoogleErrorPaths};
  core::Result<http::HttpResponse> started =
      co_await adapter::post_media(std::move(start), options.abort_signal);
  if (!started) co_return std::unexpected(std::move(started.error()));
  core::Result<std::string> name = detail::read_operation_name(started->body);
  if (!name) co_return std::unexpected(std::move(name.error()));

  // The number of polls has no limit of its own. A pause comes before each poll, the first
  // included, and the counter makes the pauses grow.
  for (std::uint32_t poll = 0;; ++poll) {
    core::Result<void> waited =
        co_await http::sleep_or_abort(detail::poll_delay(poll), options.abort_signal);
    if (!waited) co_return std::unexpected(std::move(waited.error()));

    http::HttpRequest request;
    request.method = http::HttpMethod::Get;
    // The operation name is itself a path below the base URL, so no "/models/" goes in front as it
    // does for the start.
    request.url = settings_.base_url + "/" + *name;
    request.headers = headers;
    request.abort_signal = options.abort_signal;
    core::Result<http::HttpResponse> polled = co_await http::send_and_read_body(
        std::move(request), core::default_retry_settings(), kGoogleErrorPaths);
    if (!polled) co_return std::unexpected(std::move(polled.error()));

    auto videos = detail::read_poll_reply(polled->body);
    if (!videos) co_return std::unexpected(std::move(videos.error()));
    // An empty optional means the operation is still running, which is different from the error
    // handled just above.
    if (!*videos) continue;

    core::VideoResult result;
    result.videos = std::move(**videos);
    // Only the JSON was moved out of the start body, so its warnings are still there to hand over.
    result.warnings = body->warnings;
    result.response = core::MediaResponseMetadata{core::result_timestamp_now(), settings_.model_id,
                                                  adapter::to_header_map(polled->headers)};
    co_return result;
  }
}

core::VideoModel new_google_video_model(const GoogleConfig& config, std::string model_id) {
  return std::make_shared<const GoogleVideoModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::google
