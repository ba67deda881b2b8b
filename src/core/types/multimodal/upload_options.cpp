/*
 * Reads a file-upload request from JSON text, with its content given as either bytes or text.
 */
#include "core/types/multimodal/upload_options.hpp"

#include <array>

namespace qelvo::json {

Expected<core::UploadFileData> Reader<core::UploadFileData>::read(Input in) {
  // The wrapping key picks the entry: {"Text": {"text": "hi"}} takes the second, which reads a
  // Text record and yields it as an UploadFileData.
  static constexpr std::array<Variant<core::UploadFileData>, 2> variants{{
      {"Data", VariantShape::Struct, &read_as<core::UploadFileData, core::upload_file_data::Data>},
      {"Text", VariantShape::Struct, &read_as<core::UploadFileData, core::upload_file_data::Text>},
  }};
  return read_external(in, variants);
}

}  // namespace qelvo::json

namespace qelvo::core {

json::Expected<UploadFileCallOptions> read_upload_file_call_options(std::string_view text) {
  return json::from_text<UploadFileCallOptions>(text);
}

}  // namespace qelvo::core
