#pragma once

// The Google video model: a Veo generation started as a long-running operation of the Gemini API,
// polled until it is done, its videos returned by URI.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google {

class GoogleVideoModel final : public core::VideoModelApi {
 public:
  explicit GoogleVideoModel(core::SettingsModel settings) : settings_(std::move(settings)) {}

  std::string_view provider() const noexcept override { return "google"; }
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  std::optional<std::uint32_t> max_videos_per_call() const noexcept override { return 1; }
  // Polls with growing pauses until the operation is done or fails; the call's abort signal ends
  // any wait or request, and its total timeout, when set, bounds the whole call.
  core::Task<core::Result<core::VideoResult>> generate(
      const core::VideoCallOptions& options) const override;

 private:
  core::Task<core::Result<core::VideoResult>> run(const core::VideoCallOptions& options) const;

  core::SettingsModel settings_;
};

[[nodiscard]] core::VideoModel new_google_video_model(const GoogleConfig& config,
                                                      std::string model_id);

}  // namespace qelvo::providers::google
