#pragma once
// Whole-body requests: send with retries on the shared request client, read the successful
// response's body whole, log it and record the final exchange.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"
#include "provider_utils/http/deadline.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/request.hpp"

namespace qelvo::http {

// The largest whole body read: far above any real reply, and a bound on what one reply can make
// the process hold. A longer body fails the call, not retryable.
inline constexpr std::size_t kWholeBodyLimit = std::size_t{256} * 1024 * 1024;

struct HttpResponse {
  std::uint16_t status = 0;                              // 200-299
  std::unordered_map<std::string, std::string> headers;  // lower-case names, one value each
  std::string body;                                      // as received, never decompressed
  std::uint32_t attempts = 1;                            // sent, this one included
  std::uint32_t recorded_attempt = 0;  // the number of its exchange in a recorded call's record
};

// How long one attempt of a whole-body call may take in place of the request client's 30 s:
// std::nullopt keeps the client's bound; a `total_ms` above 30 s becomes the bound (zero: none,
// for a total too large for curl to count).
std::optional<std::chrono::milliseconds> attempt_bound_for(std::optional<std::uint64_t> total_ms);

// The entry of the adapters: `total_ms` bounds the whole call ("total timeout after {}ms"; 0
// fails at once with "total timeout"), counted from `started` (a call that sends again after this
// request gives its own start; default now); the stream timeouts have no effect here. Each attempt
// is cut at 30 s, or at `total_ms` when the call allows more.
core::Task<core::Result<HttpResponse>> send_request(
    HttpRequest request, core::RetrySettings retry, const ErrorKeyPaths& paths,
    std::optional<core::TimeoutConfiguration> timeouts = std::nullopt,
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt);

// The same without a total deadline (the multimodal models call it directly).
core::Task<core::Result<HttpResponse>> send_and_read_body(HttpRequest request,
                                                          core::RetrySettings retry,
                                                          const ErrorKeyPaths& paths);

}  // namespace qelvo::http
