#include "providers/mistral/model.hpp"

#include <utility>

#include "core/types/utc_time.hpp"
#include "provider_utils/adapter/call.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "provider_utils/adapter/tool_input.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/mistral/convert.hpp"
#include "providers/mistral/detail/mapping.hpp"
#include "providers/mistral/stream.hpp"
#include "providers/mistral/wire.hpp"

namespace qelvo::providers::mistral {

namespace {

adapter::ProviderRequest mistral_request(const core::SettingsModel& settings,
                                         const core::CallOptions& options,
                                         const json::Value& body) {
  core::HeaderMap headers;
  headers.insert_or_assign("Authorization", "Bearer " + settings.api_key);
  adapter::ProviderRequest request;
  request.url = settings.base_url + "/chat/completions";
  request.headers =
      adapter::json_header_list(adapter::merge_headers(std::move(headers), options.headers));
  request.body = http::JsonBody{body};
  request.retry = adapter::call_retry_settings(settings.retry, options);
  request.error_paths = &http::kMistralErrorPaths;
  return request;
}

}  // namespace

core::Task<core::Result<core::LanguageModelGenerateResult>> MistralChatModel::do_generate(
    const core::CallOptions& options) const {
  core::Result<json::Value> built = build_mistral_chat_request(settings_.model_id, options, false);
  if (!built) co_return std::unexpected(std::move(built.error()));
  json::Value body = std::move(*built);
  core::Result<http::HttpResponse> response =
      co_await adapter::post_json(mistral_request(settings_, options, body), options);
  if (!response) co_return std::unexpected(std::move(response.error()));

  json::Expected<ChatCompletionResponse> reply = read_chat_completion_response(response->body);
  if (!reply) co_return std::unexpected(core::core_error_from_json_error(reply.error()));
  if (reply->choices.empty())
    co_return std::unexpected(core::CoreError::invalid_response_data("no choices in response"));

  Choice& choice = reply->choices.front();
  core::LanguageModelGenerateResult result;
  if (std::optional<std::string> reasoning =
          detail::mistral_message_reasoning(choice.message.content))
    result.content.emplace_back(
        core::OutputContentPart::Reasoning{std::move(*reasoning), std::nullopt});
  if (std::optional<std::string> text = detail::mistral_message_text(choice.message.content))
    result.content.emplace_back(core::OutputContentPart::Text{std::move(*text), std::nullopt});
  if (choice.message.tool_calls) {
    for (ToolCallResponse& call : *choice.message.tool_calls) {
      core::OutputContentPart::ToolCall part;
      part.input = adapter::tool_input_from_arguments(call.function.arguments);
      part.tool_call_id = std::move(call.id);
      part.tool_name = std::move(call.function.name);
      result.content.emplace_back(std::move(part));
    }
  }
  result.finish_reason = choice.finish_reason
                             ? detail::map_mistral_finish_reason(*choice.finish_reason)
                             : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = detail::convert_mistral_usage(reply->usage);
  result.response.id = std::move(reply->id);
  result.response.model_id = std::move(reply->model);
  if (reply->created) result.response.timestamp = core::unix_seconds_text(*reply->created);
  result.request_body = std::move(body);
  result.response_headers = adapter::to_header_map(response->headers);
  co_return result;
}

core::Task<core::Result<core::LanguageModelStreamResult>> MistralChatModel::do_stream(
    const core::CallOptions& options) const {
  core::Result<json::Value> built = build_mistral_chat_request(settings_.model_id, options, true);
  if (!built) co_return std::unexpected(std::move(built.error()));
  json::Value body = std::move(*built);
  core::Result<adapter::OpenedStream<http::SseEvent>> opened = co_await adapter::post_sse(
      mistral_request(settings_, options, body), options, adapter::sse_error_member);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  core::LanguageModelStreamResult result;
  result.stream = adapter::make_event_part_stream<http::SseEvent>(
      std::move(opened->first), std::move(opened->source), std::make_unique<MistralStreamHandler>(),
      {});
  result.request_body = std::move(body);
  result.response_headers = std::move(opened->response_headers);
  co_return result;
}

core::ProviderRecord MistralChatModel::provider_record() const {
  core::ProviderRecord record;
  record.provider = std::string(kMistralProviderId);
  record.model_id = settings_.model_id;
  record.base_url = settings_.base_url;
  record.api_key_source = std::string(settings_.api_key_source_label());
  return record;
}

core::LanguageModel create_mistral_model(const MistralConfig& config, std::string model_id) {
  return std::make_shared<const MistralChatModel>(
      core::model_from_settings(std::move(model_id), config));
}

}  // namespace qelvo::providers::mistral
