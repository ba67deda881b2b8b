/*
 * Builds the HTTP requests of provider calls, sends them, and recognises errors reported inside a
 * JSON document. A request starts as a ProviderRequest, for instance from bearer_json_post, and
 * post_json or post_media turns it into an HttpRequest and passes it on with its retry settings
 * and error paths. Headers and retries given for a single call take precedence over the configured
 * ones. The functions share no state; everything travels in the arguments.
 */
#include "provider_utils/adapter/call.hpp"

#include "core/json/parse.hpp"
#include "provider_utils/http/stream_error.hpp"

namespace qelvo::adapter {

http::HeaderList json_header_list(core::HeaderMap headers) {
  http::HeaderList list;
  list.reserve(headers.size() + 1);
  for (auto& node : headers)
    list.emplace_back(node.first, std::move(node.second));
  list.emplace_back("Content-Type", "application/json");
  return list;
}

// On a name held by both, the later value wins.
core::HeaderMap merge_headers(core::HeaderMap base, const std::optional<core::HeaderMap>& later) {
  if (later) {
    for (const auto& [name, value] : *later)
      base.insert_or_assign(name, value);
  }
  return base;
}

core::RetrySettings call_retry_settings(core::RetrySettings configured,
                                        const core::CallOptions& options) {
  // The test is for presence, so a call that sets 0 overrides the configured number too. The other
  // retry settings stay as configured.
  if (options.max_retries) configured.max_retries = *options.max_retries;
  return configured;
}

ProviderRequest bearer_json_post(std::string url, std::string_view token, const json::Value& body,
                                 core::RetrySettings configured, const core::CallOptions& options) {
  core::HeaderMap headers;
  std::string bearer = "Bearer ";
  bearer += token;
  headers.insert_or_assign("Authorization", std::move(bearer));
  ProviderRequest request;
  request.url = std::move(url);
  // The call's headers are merged over the token's, so an Authorization header in the options
  // replaces the bearer one.
  request.headers = json_header_list(merge_headers(std::move(headers), options.headers));
  request.body = http::JsonBody{body};
  request.retry = call_retry_settings(configured, options);
  return request;
}

// Shares the text already written for the request instead of writing the body again. The match is
// by address, not content: an equal copy of the value yields nullptr, as does any other kind of
// body.
std::shared_ptr<const std::string> sent_text_of(const ProviderRequest& request,
                                                const json::Value& body) {
  if (const auto* json = std::get_if<http::JsonBody>(&request.body))
    return json->written_from == &body ? json->text.share() : nullptr;
  if (const auto* raw = std::get_if<http::RawBody>(&request.body))
    return raw->written_from == &body ? raw->bytes.share() : nullptr;
  return nullptr;
}

core::HeaderMap to_header_map(const std::unordered_map<std::string, std::string>& headers) {
  return core::HeaderMap(headers.begin(), headers.end());
}

// Takes over the request's contents and copies what the transport needs from the options. The
// timeout is not among it; post_json passes that separately.
http::HttpRequest http_request(ProviderRequest request, const core::CallOptions& options) {
  http::HttpRequest out;
  out.method = http::HttpMethod::Post;
  out.url = std::move(request.url);
  out.headers = std::move(request.headers);
  out.body = std::move(request.body);
  out.abort_signal = options.abort_signal;
  out.call_id = options.call_id;
  if (options.recorder)
    out.recording = core::RecordingContext{options.recorder->call_id, options.recorder->recorder,
                                           options.recorder->attempts};
  return out;
}

// A coroutine that keeps options by reference, so the caller must keep them alive until the task
// has finished.
core::Task<core::Result<http::HttpResponse>> post_json(
    ProviderRequest request, const core::CallOptions& options,
    std::chrono::steady_clock::time_point started) {
  // error_paths is dereferenced untested and must be set by now.
  const http::ErrorKeyPaths& paths = *request.error_paths;
  // Copied out beforehand because the call below moves from request, and the order in which
  // arguments are evaluated is not fixed.
  const core::RetrySettings retry = request.retry;
  co_return co_await http::send_request(http_request(std::move(request), options), retry, paths,
                                        options.timeout, started);
}

// Needs only an abort signal from the call: no timeout, call id or recording is set on this path.
core::Task<core::Result<http::HttpResponse>> post_media(
    ProviderRequest request, const std::optional<core::AbortSignal>& abort_signal) {
  const http::ErrorKeyPaths& paths = *request.error_paths;
  const core::RetrySettings retry = request.retry;
  http::HttpRequest out;
  out.method = http::HttpMethod::Post;
  out.url = std::move(request.url);
  out.headers = std::move(request.headers);
  out.body = std::move(request.body);
  out.abort_signal = abort_signal;
  co_return co_await http::send_and_read_body(std::move(out), retry, paths);
}

std::optional<core::CoreError> reported_error(const json::Value& document, std::string_view sent) {
  if (!document.is_object()) return std::nullopt;
  const json::Value* error = document.find("error");
  // A chunk that carries `"error": null` beside its content reports nothing.
  if (error == nullptr || error->is_null()) return std::nullopt;
  // An error that is not a string is passed on as it stands. A string lacks the details, so an
  // object is built around it from the members beside it: {"error": "busy", "code": 7} becomes
  // {"message": "busy", "code": 7}.
  if (!error->is_string()) return http::api_error_from_stream_event(*error, sent);
  json::Object report;
  report.push_back("message", *error);
  for (std::string_view key : {"code", "status", "retry_after_ms", "retry_after"}) {
    // Looked up in the outer document, since a string has no members; absent keys are left out.
    if (const json::Value* member = document.find(key)) report.push_back(std::string(key), *member);
  }
  return http::api_error_from_stream_event(json::Value(std::move(report)), sent);
}

std::optional<core::CoreError> reported_error_in(std::string_view sent) {
  // Every stream's first frame comes through here: a text that holds neither the key's letters
  // nor an escape can't have the member, and need not be parsed twice.
  if (sent.find("error") == std::string_view::npos && sent.find('\\') == std::string_view::npos)
    return std::nullopt;
  json::Expected<json::Value> value = json::parse(sent);
  // Text that is not valid JSON counts as reporting no error; the parse failure itself is not
  // passed on.
  if (!value) return std::nullopt;
  return reported_error(*value, sent);
}

}  // namespace qelvo::adapter
