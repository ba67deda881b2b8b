#pragma once

// The chat-completions protocol as the kit's runner speaks it: the body, the reply and the stream
// that every endpoint of it shares (OpenAI, the registry's compatible providers, Azure, xAI,
// Mistral). An endpoint derives from it and adds where a call goes, the name its results carry
// and its record; one with a profile or a model-level body patch builds, and reads its stream,
// with those; one with a dialect of its own constructs the base with it and hides only its body
// builder, its endpoint and its record (and the hooks of its own failure shapes).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "core/types/model.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "providers/chat_completions/dialect.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

class ChatCompletionsProtocol {
 public:
  // `dialect` outlives the protocol.
  explicit ChatCompletionsProtocol(std::string model_id, const Dialect& dialect = openai_dialect())
      : model_id_(std::move(model_id)), dialect_(&dialect) {}

  // Its messages have no form for the tool calls and results a provider ran itself.
  static constexpr bool sends_provider_executed_parts = false;

  // Sent as "model"; the model traits come from it.
  std::string_view model_id() const noexcept { return model_id_; }
  // The body and warnings of the plain dialect (the default profile), with no patch but the
  // call's own body overrides. An endpoint hides it to give its errors its own name.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions& options,
                                                             adapter::BuiltRequest& built) const;
  // An "error" object as the very first event means the request was refused.
  std::optional<core::CoreError> first_frame_error(const http::SseEvent& frame,
                                                   const adapter::StreamReply& head) const;
  // Usage read from each chunk's "usage"; the request's messages go to the dialect's text filter.
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler(const adapter::StreamReply& head,
                                                           const core::CallOptions& options,
                                                           adapter::BuiltRequest& built) const;

 protected:
  // The body in the dialect of `profile`; the model-level patch `body_overrides` goes under the
  // call's own. A prompt part the endpoint cannot take fails naming `provider`.
  core::Result<adapter::BuiltRequest> build_in(std::string_view provider,
                                               const ProviderProfile& profile,
                                               const std::optional<json::Value>& body_overrides,
                                               const core::CallOptions& options, bool stream) const;
  // The stream handler that reads usage where `profile` says.
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler_in(
      const ProviderProfile& profile, const core::CallOptions& options,
      const adapter::BuiltRequest& built) const;
  const Dialect& dialect() const noexcept { return *dialect_; }

 private:
  std::string model_id_;
  const Dialect* dialect_;
};

}  // namespace qelvo::providers::chat_completions
