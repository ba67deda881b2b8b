#pragma once

// The Google image model: Imagen and Gemini image models of the Gemini API behind the image-model
// interface, the images coming back as base64 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types/multimodal/interfaces.hpp"
#include "core/types/provider_settings.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google {

class GoogleImageModel final : public core::ImageModelApi {
 public:
  GoogleImageModel(core::SettingsModel settings, std::optional<std::uint32_t> max_images)
      : settings_(std::move(settings)), max_images_(max_images) {}

  std::string_view provider() const noexcept override;
  std::string_view model_id() const noexcept override { return settings_.model_id; }
  // The configured maximum when set; else 10 for Gemini image models and 4 for Imagen models.
  std::optional<std::uint32_t> max_images_per_call() const noexcept override;
  core::Task<core::Result<core::ImageResult>> generate(
      const core::ImageCallOptions& options) const override;

 private:
  core::SettingsModel settings_;
  std::optional<std::uint32_t> max_images_;
};

// A model with its own copy of the settings and no maximum of its own.
[[nodiscard]] core::ImageModel new_google_image_model(const GoogleConfig& config,
                                                      std::string model_id);

}  // namespace qelvo::providers::google
