#pragma once

// The two ways the Gemini API makes images, chosen by the model id: Imagen models answer
// ":predict" with an instances-and-parameters body, Gemini image models ":generateContent" with
// the image response modality. This file builds either request from a call's options (refusing
// what the family cannot do before anything is sent) and reads either reply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/multimodal/image_options.hpp"
#include "core/types/output.hpp"
#include "core/types/provider_settings.hpp"

namespace qelvo::providers::google::detail {

// Ids that begin with "gemini-" (exactly, case-sensitive) are Gemini image models; every other id
// is an Imagen model.
[[nodiscard]] bool is_gemini_image_model(std::string_view model_id) noexcept;

struct ImageRequest {
  std::string url;
  json::Value body;
  std::vector<core::Warning> warnings;
};

// The request of one generate call, or the error that stops it: unsupported functionality, or an
// invalid argument for a key under "google" of the wrong type. Imagen reads "personGeneration"
// and "sampleImageSize" there (its "parameters") and warns about every other key; a Gemini image
// model reads "aspectRatio" (its "imageConfig", where the call sets none) and sends every other
// key in its "generationConfig" as it is, but "personGeneration", which the Gemini API's image
// configuration has not, and "googleSearch", its tool.
[[nodiscard]] core::Result<ImageRequest> build_image_request(const core::SettingsModel& model,
                                                             const core::ImageCallOptions& options);

// What a 2xx reply gives: the images' base64 texts in order, the value of the result's "google"
// provider metadata and the token counts (Gemini only, when the reply has usageMetadata).
struct ImageReply {
  std::vector<std::string> images;
  json::Value google_metadata;
  std::optional<core::ImageUsage> usage;
};

// Text that is not JSON fails with json_parse; a reply without images is no error.
[[nodiscard]] core::Result<ImageReply> read_image_reply(bool gemini, std::string_view body);

}  // namespace qelvo::providers::google::detail
