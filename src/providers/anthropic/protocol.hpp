#pragma once

// The Anthropic Messages protocol as the kit's runner speaks it: the body, the reply and the
// stream that both endpoints share, and the direct API's endpoint. The endpoint hosted on AWS is
// the same protocol with its own URL, headers and signing (aws_model.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "provider_utils/adapter/recorded_answer.hpp"
#include "providers/anthropic/config.hpp"
#include "providers/anthropic/detail/betas.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"

namespace qelvo::providers::anthropic {

class MessagesProtocol {
 public:
  explicit MessagesProtocol(std::string model_id) : model_id_(std::move(model_id)) {}

  std::string_view model_id() const noexcept { return model_id_; }
  // The body and warnings; the beta names the body calls for as one "anthropic-beta" header.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  // The ids a tool_use block and the tool_result answering it take, direct and on AWS alike: the
  // Messages API refuses any other with "tool_use.id: String should match pattern
  // '^[a-zA-Z0-9_-]+$'", and takes 1 to 64 characters.
  static constexpr adapter::ToolCallIdRule tool_call_ids() noexcept { return {"_-", 1, 64}; }
  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions& options,
                                                             adapter::BuiltRequest& built) const;
  std::optional<core::CoreError> first_frame_error(const http::SseEvent& frame,
                                                   const adapter::StreamReply& head) const;
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler(const adapter::StreamReply& head,
                                                           const core::CallOptions& options,
                                                           adapter::BuiltRequest& built) const;

 private:
  std::string model_id_;
};

// The direct Messages API.
class AnthropicProtocol : public MessagesProtocol {
 public:
  AnthropicProtocol(std::string model_id, AnthropicConfig config)
      : MessagesProtocol(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept { return config_.provider; }
  core::ProviderRecord provider_record() const;
  // The configuration's body overrides go under the call's.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  const AnthropicConfig& config() const noexcept { return config_; }

 private:
  AnthropicConfig config_;
};

// The reply body as a result: content, finish reason, usage and response metadata.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_messages_reply(
    std::string_view body, const ToolNameMapping& names);

// How a recorded call of the protocol is read again: as the live call read it. The direct API's
// calls are registered under its provider id; the endpoint on AWS registers them under its own.
[[nodiscard]] const adapter::RecordedAnswers& messages_recorded_answers();

}  // namespace qelvo::providers::anthropic
