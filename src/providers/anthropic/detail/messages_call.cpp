/*
 * Sends a built Anthropic request and turns the reply into the core result types, either whole or
 * as a stream. Both paths derive the tool-name mapping from the call's tools, the generate path
 * for `map_messages_reply` and the streaming path for its event handler. The builder's warnings
 * and body travel beside the request and are attached only once the call has succeeded; a failed
 * call returns just its error.
 */
#include "providers/anthropic/detail/messages_call.hpp"

#include <utility>

#include "provider_utils/adapter/event_part_stream.hpp"
#include "providers/anthropic/detail/content.hpp"
#include "providers/anthropic/detail/usage.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

core::Result<core::LanguageModelGenerateResult> map_messages_reply(std::string_view body,
                                                                   const ToolNameMapping& names) {
  json::Expected<AnthropicResponse> reply = parse_anthropic_response(body);
  if (!reply) return std::unexpected(core::core_error_from_json_error(reply.error()));
  core::LanguageModelGenerateResult result;
  result.content = convert_response_content(reply->content, names);
  // A reply without a stop reason still gets a finish reason: `Other`, with no raw value beside
  // it.
  result.finish_reason = reply->stop_reason
                             ? map_anthropic_stop_reason(*reply->stop_reason)
                             : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = convert_anthropic_usage(reply->usage);
  result.response.id = std::move(reply->id);
  result.response.model_id = std::move(reply->model);
  return result;
}

// `request` and `built` are taken by value and so live in the coroutine frame, but `options` is a
// reference: the caller must keep it alive until the task finishes.
core::Task<core::Result<core::LanguageModelGenerateResult>> run_messages_generate(
    adapter::ProviderRequest request, MessagesRequest built, const core::CallOptions& options) {
  const ToolNameMapping names = map_provider_tool_names(options.tools);
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(std::move(request), options);
  if (!response) co_return std::unexpected(std::move(response.error()));
  core::Result<core::LanguageModelGenerateResult> result =
      map_messages_reply(response->body, names);
  if (!result) co_return result;
  result->warnings = std::move(built.warnings);
  result->request_body = std::move(built.body);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> run_messages_stream(
    adapter::ProviderRequest request, MessagesRequest built, const core::CallOptions& options) {
  core::Result<adapter::OpenedStream<http::SseEvent>> opened =
      co_await adapter::post_sse(std::move(request), options, &anthropic_first_frame_error);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  core::LanguageModelStreamResult result;
  // The event read while opening goes in as `first`, ahead of the remaining source, so it isn't
  // lost. The warnings go into the stream here, whereas the generate path puts them on the result.
  result.stream = adapter::make_event_part_stream<http::SseEvent>(
      std::move(opened->first), std::move(opened->source),
      std::make_unique<AnthropicStreamHandler>(map_provider_tool_names(options.tools)),
      std::move(built.warnings));
  result.request_body = std::move(built.body);
  result.response_headers = std::move(opened->response_headers);
  co_return result;
}

}  // namespace qelvo::providers::anthropic
