#pragma once

// The chat-completions language model of every OpenAI-compatible endpoint, and the call steps
// the Azure model shares with it: the request headers, one generate POST and one stream POST.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/task.hpp"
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

// The constructor the binding and the providers call: a chat model with its own copy of the
// configuration. The model id is not checked; only the endpoint judges it.
[[nodiscard]] core::LanguageModel make_openai_chat_model(OpenAIConfig config, std::string model_id);

// "Authorization: Bearer <key>", "OpenAI-Organization" and "OpenAI-Project" when set, then the
// configured headers, each replacing one of exactly the same name.
[[nodiscard]] core::HeaderMap build_openai_headers(const OpenAIConfig& config);
// The same followed by the call's headers, which replace configured and fixed ones of the same
// exact name.
[[nodiscard]] core::HeaderMap build_openai_request_headers(
    const OpenAIConfig& config, const std::optional<core::HeaderMap>& call_headers);

// The wire pairs of a header map, with "Content-Type: application/json" appended last (also when
// the map already names a Content-Type).
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] HeaderPairs openai_header_list(core::HeaderMap headers);

// Where one chat call goes and how its body is shaped; the OpenAI and Azure models fill it.
struct ChatEndpoint {
  std::string url;            // the chat-completions URL, query included
  core::HeaderMap headers;    // authentication, configured and call headers
  core::RetrySettings retry;  // the call's max_retries already applied
  std::string model_id;       // sent as "model"; decides the model traits
  std::string provider_name;  // what the request builder sees ("groq" is a dialect)
  ProviderProfile profile;
  std::optional<json::Value> body_overrides;  // the model-level merge patch, under the call's
  std::optional<std::string> stream_usage_key;
};

// The configuration's retry settings with the call's max_retries, when it sets one.
[[nodiscard]] core::RetrySettings call_retry_settings(core::RetrySettings configured,
                                                      const core::CallOptions& options);

// One non-streaming POST and the mapping of its reply.
core::Task<core::Result<core::LanguageModelGenerateResult>> run_chat_generate(
    ChatEndpoint endpoint, const core::CallOptions& options);
// One streaming POST: returns once the first event (or the end, or a reader error) has arrived;
// an "error" object in that first event fails the call instead.
core::Task<core::Result<core::LanguageModelStreamResult>> run_chat_stream(
    ChatEndpoint endpoint, const core::CallOptions& options);

// The result of a generate reply body, without sending anything: the mapping step on its own.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_chat_completion_body(
    std::string_view body);

}  // namespace qelvo::providers::openai
