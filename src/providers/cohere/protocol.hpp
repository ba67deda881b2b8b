#pragma once

// The Cohere v2 chat protocol as the kit's runner speaks it: generate and stream calls against
// "<base>/chat"; and the mapping of a generate reply body.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/options.hpp"
#include "core/types/provider_settings.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "providers/cohere/config.hpp"

namespace qelvo::providers::cohere {

class CohereChatProtocol {
 public:
  explicit CohereChatProtocol(core::SettingsModel settings) : settings_(std::move(settings)) {}

  // Its messages have no form for the tool calls and results a provider ran itself.
  static constexpr bool sends_provider_executed_parts = false;

  std::string_view provider() const noexcept;
  std::string_view model_id() const noexcept { return settings_.model_id; }
  // Provider "cohere", the base URL, the key source ("explicit" when the settings name none).
  core::ProviderRecord provider_record() const;
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  core::Result<core::LanguageModelGenerateResult> read_reply(const adapter::Reply& reply,
                                                             const core::CallOptions& options,
                                                             adapter::BuiltRequest& built) const;
  std::optional<core::CoreError> first_frame_error(const http::SseEvent& frame,
                                                   const adapter::StreamReply& head) const;
  adapter::StreamHandlerPtr<http::SseEvent> stream_handler(const adapter::StreamReply& head,
                                                           const core::CallOptions& options,
                                                           adapter::BuiltRequest& built) const;

  const core::SettingsModel& settings() const noexcept { return settings_; }

 private:
  core::SettingsModel settings_;
};

// The result of a generate reply body, without sending anything: the reading and mapping steps.
// Text that is not JSON fails with json_parse, JSON of the wrong shape with invalid_response_data.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_cohere_chat_body(
    std::string_view body);

}  // namespace qelvo::providers::cohere
