#pragma once

// The Amazon Bedrock protocol as the kit's runner speaks it: Converse for generate,
// ConverseStream for stream, every request signed with AWS Signature Version 4; and the mapping
// of a Converse reply body.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "provider_utils/aws/event_stream.hpp"
#include "providers/bedrock/config.hpp"
#include "providers/bedrock/detail/unicode.hpp"

namespace qelvo::providers::bedrock {

class BedrockProtocol {
 public:
  using Frame = aws::EventStreamMessage;

  BedrockProtocol(std::string model_id, BedrockConfig config)
      : model_id_(std::move(model_id)), config_(std::move(config)) {}

  std::string_view provider() const noexcept { return kBedrockProviderId; }
  std::string_view model_id() const noexcept { return model_id_; }
  // Never carries a credential.
  core::ProviderRecord provider_record() const;
  // A model id or region that cannot be a piece of the URL is refused here, before anything is
  // signed or sent.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  // The model's own form of a toolUseId (Claude's is narrower than Converse's).
  adapter::ToolCallIdRule tool_call_ids() const;
  // Signed over exactly the body bytes that are sent.
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  // The response id and timestamp come from the reply's headers, not its body.
  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions& options,
                                                             adapter::BuiltRequest& built) const;
  adapter::FrameSourcePtr<Frame> frame_source(http::ChunkStreamPtr body) const;
  // An exception as the very first message means the request was refused.
  std::optional<core::CoreError> first_frame_error(const Frame& frame,
                                                   const adapter::StreamReply& head) const;
  adapter::StreamHandlerPtr<Frame> stream_handler(const adapter::StreamReply& head,
                                                  const core::CallOptions& options,
                                                  adapter::BuiltRequest& built) const;

  const BedrockConfig& config() const noexcept { return config_; }

 private:
  std::string model_id_;
  BedrockConfig config_;
};

// The result of a Converse reply body, without sending anything.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_converse_body(
    std::string_view body, std::string_view model_id,
    const detail::DeclaredToolNames& tool_names = {});

}  // namespace qelvo::providers::bedrock
