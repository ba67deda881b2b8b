/*
 * Connects the chat-completions request builder, reply mapping and stream handler to the adapter's
 * protocol interface. A call is built first, and the built request is handed back when its reply
 * or stream is read, because the dialect's text filter compares the answer with the messages in
 * that body. The plain entry points use a default profile, while the `_in` forms take the
 * endpoint's own.
 */
#include "providers/chat_completions/protocol.hpp"

#include <utility>

#include "providers/chat_completions/mapping.hpp"
#include "providers/chat_completions/request.hpp"
#include "providers/chat_completions/stream.hpp"

namespace qelvo::providers::chat_completions {

namespace {

const ProviderProfile kPlainProfile{};
// What the errors of the plain dialect call its endpoint.
constexpr std::string_view kPlainProvider = "The chat-completions endpoint";

}  // namespace

core::Result<adapter::BuiltRequest> ChatCompletionsProtocol::build(const core::CallOptions& options,
                                                                   bool stream) const {
  return build_in(kPlainProvider, kPlainProfile, std::nullopt, options, stream);
}

core::Result<adapter::BuiltRequest> ChatCompletionsProtocol::build_in(
    std::string_view provider, const ProviderProfile& profile,
    const std::optional<json::Value>& body_overrides, const core::CallOptions& call,
    bool stream) const {
  std::optional<core::CallOptions> storage;
  // `storage` gives merged options a place to live while `options` refers to them, so it must stay
  // in scope until the request is built.
  const core::CallOptions& options = core::merge_body_overrides(call, body_overrides, storage);
  core::Result<ChatRequest> made =
      build_chat_completions_request(model_id_, options, stream, profile, provider);
  if (!made) return std::unexpected(std::move(made.error()));
  return adapter::BuiltRequest{std::move(made->body), std::move(made->warnings), {}};
}

core::Result<core::LanguageModelGenerateResult> ChatCompletionsProtocol::read_reply(
    const adapter::Reply& reply, const core::CallOptions&, adapter::BuiltRequest& built) const {
  core::Result<ChatReply> read = dialect_->read_reply(reply.body, reply.status);
  if (!read) return std::unexpected(std::move(read.error()));
  // The messages come from the built body, not from the call options, so the filter sees them in
  // the form the request carries.
  return map_chat_reply(*read, *dialect_, request_messages(built.body));
}

std::optional<core::CoreError> ChatCompletionsProtocol::first_frame_error(
    const http::SseEvent& frame, const adapter::StreamReply&) const {
  return adapter::reported_error_in(frame.data);
}

adapter::StreamHandlerPtr<http::SseEvent> ChatCompletionsProtocol::stream_handler(
    const adapter::StreamReply&, const core::CallOptions& options,
    adapter::BuiltRequest& built) const {
  return stream_handler_in(kPlainProfile, options, built);
}

// Raw chunks are passed on only when the call asks for them; an unset option counts as false.
adapter::StreamHandlerPtr<http::SseEvent> ChatCompletionsProtocol::stream_handler_in(
    const ProviderProfile& profile, const core::CallOptions& options,
    const adapter::BuiltRequest& built) const {
  // Only a text filter reads the request's messages: the others are not copied.
  return std::make_unique<ChatStreamHandler>(
      *dialect_, profile.stream_usage_key, options.include_raw_chunks.value_or(false),
      dialect_->text_filter ? request_messages(built.body) : json::Array());
}

}  // namespace qelvo::providers::chat_completions
