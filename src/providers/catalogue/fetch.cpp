/*
 * Fetches the catalogue document with one GET and turns it into a Catalogue or, through a second
 * coroutine, into JSON text. Control runs through steps that return early on failure: build the
 * client, send, read the body under a byte limit, judge the status, decode, parse, read the
 * records. The body is read before the status is judged so that an error reply can carry its text.
 * Failures to build, send or read, and error statuses, become API call errors with a retry flag,
 * while bad JSON becomes a JSON parse error.
 */
#include "providers/catalogue/fetch.hpp"

#include <expected>
#include <memory>
#include <utility>

#include "core/encoding/utf8_text.hpp"
#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/recording/redact.hpp"
#include "core/runtime/runtime.hpp"
#include "provider_utils/http/curl_client.hpp"
#include "provider_utils/http/proxy.hpp"
#include "providers/catalogue/parse.hpp"

namespace qelvo::providers::catalogue {

namespace {

// Status and body are passed only for a reply outside 200 to 299; the other failures leave them
// empty.
core::CoreError api_error(std::string message, bool retryable,
                          std::optional<std::uint16_t> status = std::nullopt,
                          std::optional<std::string> body = std::nullopt) {
  core::ApiCallError e;
  e.status_code = status;
  e.message = std::move(message);
  e.response_body = std::move(body);
  e.is_retryable = retryable;
  return core::CoreError::api_call(std::move(e));
}

std::string too_large(std::uint64_t limit) {
  return json::cat({"get_model_specs: read body: response body exceeds the limit of ",
                    std::to_string(limit), " bytes"});
}

// The body, stopping as soon as it grows past `limit`. The error holds either the client's
// description of a failed read or, for an oversized body, the whole message.
struct BodyFailure {
  std::string text;
  bool too_large = false;
};

// The limit is checked against the declared length before any reading, then against what really
// arrives, since the header may be absent, malformed or too low. A body of exactly `limit` bytes
// passes. `response` is held by reference and must outlive the task.
core::Task<std::expected<std::string, BodyFailure>> read_limited(http::ClientResponse& response,
                                                                 std::uint64_t limit) {
  if (const std::string* length = response.header("content-length")) {
    std::uint64_t declared = 0;
    bool digits = !length->empty();
    for (char c : *length) {
      // The bound is 1844674407370955160, the largest value for which declared * 10 + 9 still fits
      // in 64 bits. A header that fails here is ignored, not refused, and the loop below keeps the
      // limit.
      if (c < '0' || c > '9' || declared > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      declared = declared * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && declared > limit) co_return std::unexpected(BodyFailure{too_large(limit), true});
  }
  std::string body;
  for (;;) {
    std::expected<std::optional<std::string>, std::string> chunk = co_await response.next_chunk();
    if (!chunk) co_return std::unexpected(BodyFailure{std::move(chunk.error()), false});
    // An empty optional marks the end of the body; an empty chunk merely adds nothing.
    if (!*chunk) break;
    // Checked before appending, so the body never holds more than `limit` bytes: with a limit of
    // 10 and 8 held, a chunk of 2 fits and one of 3 fails.
    if (body.size() + (*chunk)->size() > limit)
      co_return std::unexpected(BodyFailure{too_large(limit), true});
    body += **chunk;
  }
  co_return body;
}

}  // namespace

core::Task<core::Result<Catalogue>> fetch_catalogue(std::optional<std::string> source_url,
                                                    FetchSettings settings) {
  const std::string url = source_url ? std::move(*source_url) : std::string(kDefaultCatalogueUrl);
  // What an error shows of the URL: a token in its query stays out of the message.
  const std::string shown = core::redact_url(url);

  http::CurlClientConfig config;
  config.request_timeout = settings.timeout;
  // The process-wide proxy setting is for provider traffic; this client follows only the
  // conventional environment variables.
  http::ProxyRoutes routes = http::choose_proxy_routes(http::ProxyConfig{});
  config.http_proxy = std::move(routes.http);
  config.https_proxy = std::move(routes.https);
  auto client = http::CurlClient::create(std::move(config), core::runtime_executor());
  if (!client)
    co_return std::unexpected(
        api_error(json::cat({"get_model_specs: build client: ", client.error()}), true));

  http::WireRequest request;
  request.method = "GET";
  request.url = url;
  std::expected<http::ClientResponse, std::string> response =
      co_await (*client)->send(std::move(request));
  if (!response)
    co_return std::unexpected(
        api_error(json::cat({"get_model_specs: fetch ", shown, ": ", response.error()}), true));

  const std::uint16_t status = response->status();
  // A failed read is not acted on yet: for an error status the status decides, and the error just
  // goes without a body.
  std::expected<std::string, BodyFailure> body =
      co_await read_limited(*response, settings.max_body_bytes);
  if (status < 200 || status > 299) {
    std::optional<std::string> text;
    if (body && !body->empty()) text = encoding::to_utf8_lossy(std::move(*body));
    // 429 and everything from 500 up is marked retryable; a 404 is not.
    co_return std::unexpected(api_error(json::cat({"get_model_specs: fetch ", shown}),
                                        status == 429 || status >= 500, status, std::move(text)));
  }
  if (!body) {
    // Retrying cannot shrink an oversized document, so only a failed read is marked retryable.
    if (body.error().too_large) co_return std::unexpected(api_error(body.error().text, false));
    co_return std::unexpected(
        api_error(json::cat({"get_model_specs: read body: ", body.error().text}), true));
  }

  const std::string text = encoding::to_utf8_lossy(std::move(*body));
  json::Expected<json::Value> document = json::parse(text, json::ParseOptions{});
  if (!document)
    co_return std::unexpected(core::CoreError::json_parse(
        json::cat({"get_model_specs: invalid source JSON: ", document.error().to_string()})));
  co_return catalogue_parse(*document);
}

core::Task<core::Result<std::string>> fetch_catalogue_json(std::optional<std::string> source_url,
                                                           FetchSettings settings) {
  core::Result<Catalogue> catalogue = co_await fetch_catalogue(std::move(source_url), settings);
  // The error passes on unchanged, so both functions report the same kind and retry flag.
  if (!catalogue) co_return std::unexpected(std::move(catalogue.error()));
  co_return serialize_catalogue(*catalogue);
}

}  // namespace qelvo::providers::catalogue
