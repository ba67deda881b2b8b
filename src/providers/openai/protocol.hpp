#pragma once

// The chat-completions protocol of every OpenAI-compatible endpoint (OpenAI itself and the
// registry's providers) as the kit's runner speaks it: the configuration's endpoint, dialect and
// body patch.

#include <string>
#include <string_view>
#include <utility>

#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "providers/chat_completions/protocol.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

class OpenAIChatProtocol : public chat_completions::ChatCompletionsProtocol {
 public:
  OpenAIChatProtocol(std::string model_id, OpenAIConfig config)
      : ChatCompletionsProtocol(std::move(model_id)), config_(std::move(config)) {}

  // The configuration's name: "openai", or the registry provider's ("groq", ...).
  std::string_view provider() const noexcept { return config_.name; }
  core::ProviderRecord provider_record() const;
  // In the configuration's dialect, its body overrides under the call's.
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  // "<base URL>/chat/completions" with the OpenAI headers.
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  // Usage where the configuration's dialect sends it.
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler(const adapter::StreamReply& head,
                                                           const core::CallOptions& options,
                                                           adapter::BuiltRequest& built) const;

  const OpenAIConfig& config() const noexcept { return config_; }

 private:
  OpenAIConfig config_;
};

}  // namespace qelvo::providers::openai
