#pragma once

// The Mistral chat-completions protocol as the kit's runner speaks it: the chat-completions
// protocol in Mistral's dialect, with Mistral's own body builder, endpoint ("<base>/chat/
// completions" with a bearer token and Mistral's error shape) and record.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "core/types/provider_settings.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "provider_utils/http/error_response.hpp"
#include "providers/chat_completions/protocol.hpp"
#include "providers/mistral/config.hpp"

namespace qelvo::providers::mistral {

namespace detail {
inline constexpr std::string_view kMessagePath[] = {"message"};
inline constexpr std::string_view kTypePath[] = {"type"};
}  // namespace detail

// A failed reply's body: {"message","type"}.
inline constexpr http::ErrorKeyPaths kMistralErrorPaths{detail::kMessagePath, detail::kTypePath};

class MistralProtocol : public chat_completions::ChatCompletionsProtocol {
 public:
  explicit MistralProtocol(core::SettingsModel settings);

  std::string_view provider() const noexcept { return kMistralProviderId; }
  core::ProviderRecord provider_record() const;
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  // Mistral's chat refuses any other tool call id, of a call or of the tool message answering
  // it: "Tool call id was … but must be a-z, A-Z, 0-9, with a length of 9" (its 422 error text).
  static constexpr adapter::ToolCallIdRule tool_call_ids() noexcept { return {"", 9, 9}; }
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  const core::SettingsModel& settings() const noexcept { return settings_; }

 private:
  core::SettingsModel settings_;
};

}  // namespace qelvo::providers::mistral
