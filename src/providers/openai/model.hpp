#pragma once

// The chat-completions language model of every OpenAI-compatible endpoint, and the protocol's
// call steps that the Azure model shares with it: one generate POST and one stream POST.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/retry_settings.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

class OpenAIChatModel final : public core::LanguageModelApi {
 public:
  OpenAIChatModel(std::string model_id, OpenAIConfig config)
      : model_id_(std::move(model_id)), config_(std::move(config)) {}

  // The configuration's name: "openai", or the registry provider's ("groq", ...).
  std::string_view provider() const noexcept override { return config_.name; }
  std::string_view model_id() const noexcept override { return model_id_; }
  core::Task<core::Result<core::LanguageModelGenerateResult>> do_generate(
      const core::CallOptions& options) const override;
  core::Task<core::Result<core::LanguageModelStreamResult>> do_stream(
      const core::CallOptions& options) const override;
  core::ProviderRecord provider_record() const override;

  const OpenAIConfig& config() const noexcept { return config_; }

 private:
  std::string model_id_;
  OpenAIConfig config_;
};

// A chat model with its own copy of the configuration. The model id is not checked; only the
// endpoint judges it.
[[nodiscard]] core::LanguageModel create_openai_model(OpenAIConfig config, std::string model_id);

// "Authorization: Bearer <key>", "OpenAI-Organization" and "OpenAI-Project" when set, then the
// configured headers, then the call's, each replacing one of exactly the same name.
[[nodiscard]] core::HeaderMap build_openai_headers(
    const OpenAIConfig& config, const std::optional<core::HeaderMap>& call_headers = std::nullopt);

// The chat-completions protocol, shared by every endpoint that speaks it (OpenAI, Azure, the
// registry's compatible providers): where one call goes and how its body is shaped.
struct ChatEndpoint {
  std::string url;            // the chat-completions URL, query included
  core::HeaderMap headers;    // authentication, configured and call headers
  core::RetrySettings retry;  // the call's max_retries already applied
  std::string model_id;       // sent as "model"; decides the model traits
  chat_completions::ProviderProfile profile;
  std::optional<json::Value> body_overrides;  // the model-level merge patch, under the call's
  std::optional<std::string> stream_usage_key;
};

// One non-streaming POST and the mapping of its reply.
core::Task<core::Result<core::LanguageModelGenerateResult>> run_chat_generate(
    ChatEndpoint endpoint, const core::CallOptions& options);
// One streaming POST: returns once the first event (or the end, or a reader error) has arrived;
// an "error" object in that first event fails the call instead.
core::Task<core::Result<core::LanguageModelStreamResult>> run_chat_stream(
    ChatEndpoint endpoint, const core::CallOptions& options);

}  // namespace qelvo::providers::openai
