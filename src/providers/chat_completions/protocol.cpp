#include "providers/chat_completions/protocol.hpp"

#include <utility>

#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/request.hpp"
#include "providers/chat_completions/stream.hpp"

namespace qelvo::providers::chat_completions {

namespace {

const ProviderProfile kPlainDialect{};

}  // namespace

core::Result<adapter::BuiltRequest> ChatCompletionsProtocol::build(const core::CallOptions& options,
                                                                   bool stream) const {
  return build_in(kPlainDialect, std::nullopt, options, stream);
}

core::Result<adapter::BuiltRequest> ChatCompletionsProtocol::build_in(
    const ProviderProfile& profile, const std::optional<json::Value>& body_overrides,
    const core::CallOptions& call, bool stream) const {
  std::optional<core::CallOptions> storage;
  const core::CallOptions& options = core::merge_body_overrides(call, body_overrides, storage);
  core::Result<ChatRequest> made =
      build_chat_completions_request(model_id_, options, stream, profile);
  if (!made) return std::unexpected(std::move(made.error()));
  return adapter::BuiltRequest{std::move(made->body), std::move(made->warnings), {}};
}

core::Result<core::LanguageModelGenerateResult> ChatCompletionsProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest&) const {
  return map_chat_completion_answer(reply.status, reply.body);
}

std::optional<core::CoreError> ChatCompletionsProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply&) const {
  return adapter::sse_error_member(frame);
}

adapter::StreamHandlerPtr<http::SseEvent> ChatCompletionsProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions& options, adapter::BuiltRequest&) const {
  return stream_handler_in(kPlainDialect, options);
}

adapter::StreamHandlerPtr<http::SseEvent> ChatCompletionsProtocol::stream_handler_in(
    const ProviderProfile& profile, const core::CallOptions& options) {
  return std::make_unique<ChatStreamHandler>(profile.stream_usage_key,
                                             options.include_raw_chunks.value_or(false));
}

}  // namespace qelvo::providers::chat_completions
