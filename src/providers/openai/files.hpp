#pragma once
// The OpenAI file client: one file uploaded to POST {base_url}/files as multipart form-data, the
// provider's file id back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/read.hpp"
#include "core/types/multimodal/interfaces.hpp"
#include "provider_utils/encoding/form_data.hpp"
#include "providers/openai/config.hpp"

namespace qelvo::providers::openai {

class OpenAIFilesModel final : public core::FilesApi {
 public:
  explicit OpenAIFilesModel(OpenAIConfig config) : config_(std::move(config)) {}

  // Whatever the configuration's name: file storage is its own service.
  std::string_view provider() const noexcept override { return "openai.files"; }
  core::Task<core::Result<core::UploadFileResult>> upload_file(
      const core::UploadFileCallOptions& options) const override;

 private:
  OpenAIConfig config_;
};

[[nodiscard]] core::FilesModel new_openai_files(OpenAIConfig config);

// The reply of the Files API.
struct OpenAIFilesResponse {
  std::string id;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> created_at;
  std::optional<std::string> filename;
  std::optional<std::string> purpose;
  std::optional<std::string> status;
  std::optional<std::uint64_t> expires_at;
};

// The form of one upload: "purpose", "expires_after" when given, then the "file" part. Base64
// content that does not decode, or an "openai" key of the wrong type: InvalidArgument; the other
// keys of that member add warnings.
[[nodiscard]] core::Result<encoding::FormData> openai_upload_form(
    const core::UploadFileCallOptions& options, std::vector<core::Warning>& warnings);

// The result of a 2xx reply body: json_parse for text that is not JSON, invalid_response_data for
// JSON of another shape.
[[nodiscard]] core::Result<core::UploadFileResult> map_openai_upload_reply(
    std::string_view body, const core::UploadFileCallOptions& options);

}  // namespace qelvo::providers::openai

namespace qelvo::json {

template <>
struct Record<providers::openai::OpenAIFilesResponse> {
  using R = providers::openai::OpenAIFilesResponse;
  static constexpr std::string_view name = "OpenAIFilesResponse";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("bytes", &R::bytes),
      field("created_at", &R::created_at),
      field("filename", &R::filename),
      field("purpose", &R::purpose),
      field("status", &R::status),
      field("expires_at", &R::expires_at),
  };
};

}  // namespace qelvo::json
