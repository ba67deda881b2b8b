#pragma once
// The OpenAI image model: POST {base_url}/images/generations (JSON) without input images, POST
// {base_url}/images/edits (multipart form-data) with them; both replies read the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/multimodal/interfaces.hpp"
#include "core/types/output.hpp"
#include "provider_utils/encoding/form_data.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/detail/media.hpp"

namespace qelvo::providers::openai {

class OpenAIImageModel final : public core::ImageModelApi {
 public:
  explicit OpenAIImageModel(OpenAIModelRecord record) : record_(std::move(record)) {}

  std::string_view provider() const noexcept override { return record_.config.name; }
  std::string_view model_id() const noexcept override { return record_.model_id; }
  std::optional<std::uint32_t> max_images_per_call() const noexcept override;
  core::Task<core::Result<core::ImageResult>> generate(
      const core::ImageCallOptions& options) const override;

 private:
  OpenAIModelRecord record_;
};

[[nodiscard]] core::ImageModel create_openai_image_model(OpenAIConfig config, std::string model_id);

// 10 for "dall-e-2", ids beginning "gpt-image-" and "chatgpt-image-latest"; 1 for the rest.
[[nodiscard]] std::uint32_t openai_max_images_per_call(std::string_view model_id);

// The warnings of the settings the Images API does not take (aspect ratio, seed, and a mask
// without input images).
[[nodiscard]] std::vector<core::Warning> openai_image_warnings(
    const core::ImageCallOptions& options);

// The JSON body of a generation request. The "openai" member's keys are read by type (a value of
// the wrong type: InvalidArgument naming its path); the warnings of the keys a generation does
// not take are added to `warnings`.
[[nodiscard]] core::Result<json::Value> openai_image_generation_body(
    std::string_view model_id, const core::ImageCallOptions& options,
    std::vector<core::Warning>& warnings);

// The form of an edit request (the options' files present), its "openai" keys read as for a
// generation. A URL file: InvalidArgument; base64 that does not decode: InvalidArgument "invalid
// base64: ...". Nothing is sent on either.
[[nodiscard]] core::Result<encoding::FormData> openai_image_edit_form(
    std::string_view model_id, const core::ImageCallOptions& options,
    std::vector<core::Warning>& warnings);

// The result of a 2xx reply body; only text that is not JSON fails (json_parse).
[[nodiscard]] core::Result<core::ImageResult> map_openai_image_reply(std::string_view body);

}  // namespace qelvo::providers::openai
