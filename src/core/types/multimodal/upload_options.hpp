#pragma once

// The request of a file upload: a file to be stored with a provider.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

namespace upload_file_data {
// Content given as bytes, in either FileBytes form.
struct Data {
  static constexpr std::string_view tag = "Data";
  FileBytes data;
  friend bool operator==(const Data&, const Data&) = default;
};
// Content given as text; the upload sends its UTF-8 bytes.
struct Text {
  static constexpr std::string_view tag = "Text";
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace upload_file_data

// {"Data": {"data": <FileBytes>}} or {"Text": {"text": ...}}.
struct UploadFileData : std::variant<upload_file_data::Data, upload_file_data::Text> {
  using variant_type = std::variant<upload_file_data::Data, upload_file_data::Text>;
  using Data = upload_file_data::Data;
  using Text = upload_file_data::Text;
  using variant_type::variant_type;
};

struct UploadFileCallOptions {
  UploadFileData data;
  std::string media_type;
  // When absent the adapter chooses a name.
  std::optional<std::string> filename;
  std::optional<ProviderOptionsMap> provider_options;
  // Set only by code that builds the record; never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<UploadFileCallOptions> read_upload_file_call_options(
    std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::upload_file_data::Data> {
  static constexpr std::string_view name = "Data";
  static constexpr std::string_view description = "struct variant UploadFileData::Data";
  static constexpr auto fields = std::tuple{
      field_with<core::FileBytesAs<core::FileBytesOrder::BinaryFirst>>(
          "data", &core::upload_file_data::Data::data),
  };
};

template <>
struct Record<core::upload_file_data::Text> {
  static constexpr std::string_view name = "Text";
  static constexpr std::string_view description = "struct variant UploadFileData::Text";
  static constexpr auto fields = std::tuple{field("text", &core::upload_file_data::Text::text)};
};

template <>
struct Reader<core::UploadFileData> {
  static Expected<core::UploadFileData> read(Input in);
};

template <>
struct Record<core::UploadFileCallOptions> {
  static constexpr std::string_view name = "UploadFileCallOptions";
  static constexpr auto fields = std::tuple{
      field("data", &core::UploadFileCallOptions::data),
      field("media_type", &core::UploadFileCallOptions::media_type),
      field("filename", &core::UploadFileCallOptions::filename, array_required),
      field("provider_options", &core::UploadFileCallOptions::provider_options, array_required),
  };
};

}  // namespace qelvo::json
