/*
 * Implements the steps the kit's runner calls for one model call: build the body, address it, then
 * read either a whole reply or a stream. The same body serves both ways of answering; only the URL
 * tells them apart. The parts policy chosen at construction steers the reply mapping, the stream
 * handler and the timestamp alike. At start-up the shared protocol also registers itself as the
 * reader of recorded answers under the Google provider id.
 */
#include "providers/google/protocol.hpp"

#include <memory>
#include <utility>

#include "core/json/parse.hpp"
#include "provider_utils/adapter/recorded_answer.hpp"
#include "providers/google/request.hpp"
#include "providers/google/response.hpp"
#include "providers/google/stream.hpp"

namespace qelvo::providers::google {

namespace {

std::optional<std::string> date_header(const PartsPolicy& parts, const core::HeaderMap& headers) {
  if (!parts.date_timestamp) return std::nullopt;
  auto it = headers.find("date");
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Reading a reply or a stream takes the model id alone: the key and the address are the sender's.
GenerateContentProtocol reading_protocol(std::string model_id) {
  return GenerateContentProtocol(std::move(model_id));
}

// A recorded call replays as the live call read it.
const adapter::ProtocolAnswers<GenerateContentProtocol> kRecordedAnswers(&reading_protocol,
                                                                         kGoogleErrorPaths);
// The variable exists for its initializer, which registers the reader during static
// initialization. It has to stay below kRecordedAnswers, since objects in one file are initialized
// in the order they are defined.
[[maybe_unused]] const bool g_answers_registered =
    adapter::register_recorded_answers(kGoogleProviderId, kRecordedAnswers);

}  // namespace

core::Result<adapter::BuiltRequest> GenerateContentProtocol::build(const core::CallOptions& options,
                                                                   bool) const {
  core::Result<GoogleRequest> made = build_google_request(model_id_, options);
  if (!made) return std::unexpected(std::move(made.error()));
  return adapter::BuiltRequest{std::move(made->body), std::move(made->warnings), {}};
}

core::Result<core::LanguageModelGenerateResult> GenerateContentProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest&) const {
  core::Result<core::LanguageModelGenerateResult> result = map_generate_reply(reply.body, *parts_);
  if (result) {
    // Assigned even when the policy takes no date, so the timestamp is then absent.
    result->response.timestamp = date_header(*parts_, reply.headers);
  } else if (result.error().api_call_error() == nullptr) {
    // A report in a list of one fails as the same report alone does (the runner reads that).
    json::Expected<json::Value> body = json::parse(reply.body);
    if (body && listed_error(*body) != nullptr) {
      // Only the first entry of the list is read, while the full reply text goes along with it.
      // When that entry yields no error, the mapping's own error is returned below.
      if (std::optional<core::CoreError> error =
              adapter::reported_error(body->as_array().front(), reply.body))
        return std::unexpected(std::move(*error));
    }
  }
  return result;
}

std::optional<core::CoreError> GenerateContentProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply&) const {
  return adapter::reported_error_in(frame.data);
}

adapter::StreamHandlerPtr<http::SseEvent> GenerateContentProtocol::stream_handler(
    const adapter::StreamReply& head, const core::CallOptions&, adapter::BuiltRequest&) const {
  // The date is taken from the response head, which is at hand before the handler sees its first
  // event.
  return std::make_unique<GoogleStreamHandler>(*parts_, date_header(*parts_, head.headers));
}

core::Result<adapter::ProviderRequest> GeminiProtocol::endpoint(const core::CallOptions& options,
                                                                const adapter::BuiltRequest& built,
                                                                bool stream) const {
  adapter::ProviderRequest request;
  request.url = google_method_url(config_.base_url, model_id(), stream);
  request.headers =
      adapter::json_header_list(build_google_headers(config_.api_key, options.headers));
  // The body is copied because `built` is const here and stays with the caller.
  request.body = http::JsonBody{built.body};
  request.retry = adapter::call_retry_settings(config_.retry, options);
  request.error_paths = &kGoogleErrorPaths;
  return request;
}

}  // namespace qelvo::providers::google
