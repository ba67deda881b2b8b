#pragma once
// The provider-neutral steps of one model call: the wire headers, the call's retry settings and
// one JSON POST. The language models' streaming POST is the runner's (language_runner.hpp).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/async/task.hpp"
#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"
#include "provider_utils/http/body.hpp"
#include "provider_utils/http/error_response.hpp"
#include "provider_utils/http/request.hpp"

namespace qelvo::adapter {

// Where one call goes and what it sends; the provider fills it.
struct ProviderRequest {
  std::string url;           // absolute, query included
  http::HeaderList headers;  // as sent, in order
  http::RequestBody body;
  core::RetrySettings retry;
  const http::ErrorKeyPaths* error_paths = &http::kErrorMessageTypePaths;
};

// The wire pairs of a header map, with "Content-Type: application/json" appended last (also when
// the map already names a Content-Type: the transport writes one line per name).
[[nodiscard]] http::HeaderList json_header_list(core::HeaderMap headers);

// Fixed headers, then the configured ones, then the call's: a later one replaces an earlier one of
// exactly the same name.
[[nodiscard]] core::HeaderMap merge_headers(core::HeaderMap base,
                                            const std::optional<core::HeaderMap>& later);

// The configuration's retry settings with the call's max_retries, when it sets one.
[[nodiscard]] core::RetrySettings call_retry_settings(core::RetrySettings configured,
                                                      const core::CallOptions& options);

// A JSON POST to `url` authenticated by "Authorization: Bearer <token>" (a call header of exactly
// that name replaces it), the call's other headers beside it, the configured retry settings with
// the call's max_retries; the error paths are left at their default for the caller to set.
[[nodiscard]] ProviderRequest bearer_json_post(std::string url, std::string_view token,
                                               const json::Value& body,
                                               core::RetrySettings configured,
                                               const core::CallOptions& options);

// The text a request sends for `body`, when it sends that very value as JSON (else null).
[[nodiscard]] std::shared_ptr<const std::string> sent_text_of(const ProviderRequest& request,
                                                              const json::Value& body);

// The response headers as the results keep them.
[[nodiscard]] core::HeaderMap to_header_map(
    const std::unordered_map<std::string, std::string>& headers);

// The transport request of a call: the call's abort signal, call id and recording attached (its
// attempts numbered on from the call's earlier ones).
[[nodiscard]] http::HttpRequest http_request(ProviderRequest request,
                                             const core::CallOptions& options);

// One POST read whole, bounded by the call's timeouts counted from `started`, the call's start.
core::Task<core::Result<http::HttpResponse>> post_json(
    ProviderRequest request, const core::CallOptions& options,
    std::chrono::steady_clock::time_point started);

// One POST of a multimodal model, read whole: the call's abort signal attached, no recording and
// no total deadline of its own.
core::Task<core::Result<http::HttpResponse>> post_media(
    ProviderRequest request, const std::optional<core::AbortSignal>& abort_signal);

// The error a provider reports inside a successful answer (a gateway's refusal, a compatible
// endpoint's failure), in `document`, a whole body or one event of a stream, whose non-null
// "error" member holds it; `sent` is the document's text as the server sent it, which the error
// keeps as its response body. Every provider's report reads alike: an object error as
// http::api_error_from_stream_event reads it; a string error is the message, with the members
// beside it ("code", "status", "retry_after_ms", "retry_after") read as an object's own, so that
// `{"error": "quota exceeded", "code": 429}` is status 429 and a text code the provider's code.
// The answer's success is no status of the error. nullopt when `document` is no object with a
// non-null "error".
[[nodiscard]] std::optional<core::CoreError> reported_error(const json::Value& document,
                                                            std::string_view sent);
// The same of a document's text (nullopt also when it is no JSON): the first-frame check of the
// protocols that report a refused stream as an event with an "error" member, and the reading of
// a whole answer that a protocol's reader could not take.
[[nodiscard]] std::optional<core::CoreError> reported_error_in(std::string_view sent);

}  // namespace qelvo::adapter
