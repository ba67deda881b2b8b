/*
 * Adapts the chat request builder, reply reader and stream handler to the steps a runner calls:
 * build makes the body, endpoint adds address, headers and retry settings, and then either
 * read_reply or the frame and stream hooks take the answer. The protocol keeps only its settings,
 * so the steps pass data through their arguments. Loading the file also registers a reader for
 * recorded answers, which needs no key or address.
 */
#include "providers/cohere/protocol.hpp"

#include <memory>
#include <utility>

#include "provider_utils/adapter/recorded_answer.hpp"
#include "providers/cohere/detail/chat_config.hpp"
#include "providers/cohere/detail/chat_reply.hpp"
#include "providers/cohere/detail/chat_request.hpp"
#include "providers/cohere/detail/chat_stream.hpp"
#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {

namespace {

// Reading a reply or a stream takes the model id alone: the key and the address are the sender's.
CohereChatProtocol reading_protocol(std::string model_id) {
  core::SettingsModel settings;
  settings.model_id = std::move(model_id);
  return CohereChatProtocol(std::move(settings));
}

// A recorded call replays as the live call read it.
const adapter::ProtocolAnswers<CohereChatProtocol> kRecordedAnswers(&reading_protocol,
                                                                    kCohereChatErrorPaths);
// Must stay below kRecordedAnswers: objects at namespace scope in one file are initialized in the
// order they are defined. The variable exists only to run the registration at start-up.
[[maybe_unused]] const bool g_answers_registered =
    adapter::register_recorded_answers(kCohereProviderId, kRecordedAnswers);

}  // namespace

std::string_view CohereChatProtocol::provider() const noexcept {
  return kCohereProviderId;
}

// Fails in two stages: the first error covers text that cannot be read as a ChatResponse, while
// the mapping reports its own.
core::Result<core::LanguageModelGenerateResult> map_cohere_chat_body(std::string_view body) {
  json::Expected<ChatResponse> reply = read_chat_response(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  return map_cohere_chat_response(std::move(*reply));
}

core::Result<adapter::BuiltRequest> CohereChatProtocol::build(const core::CallOptions& options,
                                                              bool stream) const {
  core::Result<CohereChatRequest> built =
      build_cohere_chat_request(settings_.model_id, options, stream);
  if (!built) return std::unexpected(std::move(built.error()));
  return adapter::BuiltRequest{std::move(built->body), std::move(built->warnings), {}};
}

core::Result<adapter::ProviderRequest> CohereChatProtocol::endpoint(
    const core::CallOptions& options, const adapter::BuiltRequest& built, bool) const {
  adapter::ProviderRequest request;
  request.url = cohere_chat_url(settings_.base_url);
  request.headers =
      adapter::json_header_list(build_cohere_headers(settings_.api_key, options.headers));
  // built is const here, so its body is not moved out and the built request stays whole for the
  // later steps.
  request.body = http::JsonBody{built.body};
  // The configured retry settings are combined with the call's options, unlike in
  // post_json_endpoint, which uses the defaults.
  request.retry = adapter::call_retry_settings(settings_.retry, options);
  // Stored by address, so the table has to outlive the request.
  request.error_paths = &kCohereChatErrorPaths;
  return request;
}

core::Result<core::LanguageModelGenerateResult> CohereChatProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest&) const {
  // Only the body text is used, so a live reply and a direct call of map_cohere_chat_body give the
  // same result.
  return map_cohere_chat_body(reply.body);
}

std::optional<core::CoreError> CohereChatProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply&) const {
  return cohere_first_frame_error(frame);
}

adapter::StreamHandlerPtr<http::SseEvent> CohereChatProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions&, adapter::BuiltRequest&) const {
  // The handler is made afresh for each stream and takes nothing from the call.
  return make_cohere_stream_handler();
}

core::ProviderRecord CohereChatProtocol::provider_record() const {
  return core::settings_provider_record(kCohereProviderId, settings_);
}

}  // namespace qelvo::providers::cohere
