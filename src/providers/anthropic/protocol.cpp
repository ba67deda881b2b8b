/*
 * Turns call options into a Messages request and a whole reply body into a generate result.
 * MessagesProtocol holds what does not depend on the endpoint; AnthropicProtocol adds body
 * overrides, the URL, headers, retry settings and the record of its configuration. A request takes
 * two steps: build yields the body, warnings and beta header, then endpoint takes that built
 * request and merges in the configured headers. Whole replies go through map_messages_reply and
 * streamed ones through an AnthropicStreamHandler, both with tool names mapped from the call's
 * tools.
 */
#include "providers/anthropic/protocol.hpp"

#include <utility>

#include "provider_utils/adapter/recorded_answer.hpp"
#include "providers/anthropic/convert.hpp"
#include "providers/anthropic/detail/content.hpp"
#include "providers/anthropic/detail/reply_metadata.hpp"
#include "providers/anthropic/detail/usage.hpp"
#include "providers/anthropic/model.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

namespace {

// Both build methods end here. The betas follow from the body, so their header is made beside it
// and waits in built.headers until endpoint merges it; betas "a" and "b" give "a,b", and an empty
// set gives no header.
core::Result<adapter::BuiltRequest> built_request(std::string_view model_id,
                                                  const core::CallOptions& options, bool stream) {
  core::Result<MessagesRequest> made = build_messages_request(model_id, options, stream);
  if (!made) return std::unexpected(std::move(made.error()));
  adapter::BuiltRequest built{std::move(made->body), std::move(made->warnings), {}};
  if (!made->betas.empty()) {
    std::string joined;
    for (const std::string& beta : made->betas) {
      if (!joined.empty()) joined += ',';
      joined += beta;
    }
    built.headers.insert_or_assign("anthropic-beta", std::move(joined));
  }
  return built;
}

// Reading a reply needs no configuration, so a model id is enough to make the protocol that reads
// recorded answers.
MessagesProtocol reading_protocol(std::string model_id) {
  return MessagesProtocol(std::move(model_id));
}

}  // namespace

// The function-local static is built on the first call, so it is ready even when the registration
// below asks for it during static initialization.
const adapter::RecordedAnswers& messages_recorded_answers() {
  static const adapter::ProtocolAnswers<MessagesProtocol> answers(&reading_protocol);
  return answers;
}

namespace {

// The variable exists for its initializer, which registers the answers at program start; its value
// is not read.
[[maybe_unused]] const bool g_answers_registered =
    adapter::register_recorded_answers(kProviderName, messages_recorded_answers());

}  // namespace

core::Result<core::LanguageModelGenerateResult> map_messages_reply(std::string_view body,
                                                                   const ToolNameMapping& names) {
  json::Expected<AnthropicResponse> reply = parse_anthropic_response(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  core::LanguageModelGenerateResult result;
  result.content = convert_response_content(reply->content, names);
  // Without a stop reason the result is Other with no raw text, so a caller can tell it from a
  // reason the API did report.
  result.finish_reason = reply->stop_reason
                             ? map_anthropic_stop_reason(*reply->stop_reason)
                             : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = convert_anthropic_usage(reply->usage);
  // The turn takes its members by move but leaves reply->usage alone, since the metadata below
  // still needs it.
  const TurnReport turn{std::move(reply->container), std::move(reply->stop_sequence),
                        std::move(reply->stop_details), std::move(reply->context_management)};
  result.provider_metadata = anthropic_reply_metadata(turn, reply->usage);
  result.response.id = std::move(reply->id);
  result.response.model_id = std::move(reply->model);
  return result;
}

core::Result<adapter::BuiltRequest> MessagesProtocol::build(const core::CallOptions& options,
                                                            bool stream) const {
  return built_request(model_id_, options, stream);
}

core::Result<core::LanguageModelGenerateResult> MessagesProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions& options, adapter::BuiltRequest&) const {
  return map_messages_reply(reply.body, map_provider_tool_names(options.tools));
}

std::optional<core::CoreError> MessagesProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply&) const {
  // The same reader serves error events in on_frame, so a failure in the first frame and one later
  // in the stream are read alike.
  return adapter::reported_error_in(frame.data);
}

adapter::StreamHandlerPtr<http::SseEvent> MessagesProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions& options, adapter::BuiltRequest&) const {
  return std::make_unique<AnthropicStreamHandler>(map_provider_tool_names(options.tools));
}

core::Result<adapter::BuiltRequest> AnthropicProtocol::build(const core::CallOptions& call,
                                                             bool stream) const {
  // Declared before the merge because the returned reference may point into it; it has to outlive
  // the built_request call.
  std::optional<core::CallOptions> storage;
  const core::CallOptions& options =
      core::merge_body_overrides(call, config_.body_overrides, storage);
  return built_request(model_id(), options, stream);
}

core::Result<adapter::ProviderRequest> AnthropicProtocol::endpoint(
    const core::CallOptions& options, const adapter::BuiltRequest& built, bool) const {
  adapter::ProviderRequest request;
  request.url = config_.base_url + "/v1/messages";
  // No betas are passed here: they are already in built.headers, and the default empty set adds no
  // second "anthropic-beta" entry.
  request.headers = adapter::json_header_list(
      adapter::merge_headers(build_anthropic_headers(config_, options.headers), built.headers));
  request.body = http::JsonBody{built.body};
  request.retry = adapter::call_retry_settings(config_.retry, options);
  return request;
}

core::ProviderRecord AnthropicProtocol::provider_record() const {
  core::ProviderRecord record;
  record.provider = config_.provider;
  record.model_id = std::string(model_id());
  record.base_url = config_.base_url;
  // Only the source of the key is recorded, not api_key or bearer_token.
  record.api_key_source = core::key_source_or_explicit(config_.api_key_source);
  json::Object options;
  if (config_.headers) {
    json::Object headers;
    for (const auto& [name, value] : *config_.headers)
      headers.push_back(name, json::Value(value));
    options.push_back("headers", json::Value(std::move(headers)));
  } else {
    // The key is written even without configured headers, as body_overrides is below, so the
    // options have the same four keys for every configuration.
    options.push_back("headers", json::Value());
  }
  options.push_back("api_version", json::Value(config_.anthropic_version));
  options.push_back("max_retries", json::Value(config_.retry.max_retries));
  options.push_back("body_overrides",
                    config_.body_overrides ? *config_.body_overrides : json::Value());
  record.provider_options = json::Value(std::move(options));
  return record;
}

}  // namespace qelvo::providers::anthropic
