#pragma once
// Streaming requests (server-sent events, the AWS event stream, JSON lines): send with retries on
// the shared stream client and return at the successful response head, with the body unread as a
// ChunkStream that applies the stream's logging, recording, deadlines and abort signal.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"
#include "provider_utils/http/chunk_stream.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/request.hpp"

namespace qelvo::http {

struct StreamResponse {
  std::uint16_t status = 0;                              // 200-299
  std::unordered_map<std::string, std::string> headers;  // lower-case names, one value each
  ChunkStreamPtr body;                                   // unread; dropping it closes the response
  std::uint32_t attempts = 1;                            // sent, this one included
  std::uint32_t recorded_attempt = 0;  // the number of its exchange in a recorded call's record
};

// Only `total_ms` bounds the connect phase ("total timeout after {}ms"; 0 fails at once with
// "total timeout"). The total and first-chunk deadlines of the body count from the call's start,
// `started` (default now: a call that may open the stream again gives its own), so connecting and
// retrying use them up.
core::Task<core::Result<StreamResponse>> open_streaming_response(
    HttpRequest request, core::RetrySettings retry, const ErrorKeyPaths& paths,
    std::optional<core::TimeoutConfiguration> timeouts = std::nullopt,
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt);

}  // namespace qelvo::http
