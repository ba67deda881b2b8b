/*
 * Reads image call options and writes image usage through their field tables; input images and
 * masks go through the tagged-union reader defined here.
 */
#include "core/types/multimodal/image_options.hpp"

#include <array>

namespace qelvo::json {

Expected<core::ImageFile> Reader<core::ImageFile>::read(Input in) {
  // The outer key picks the entry: {"Url":{"url":"a"}} goes to the image_file::Url reader, whose
  // result becomes an ImageFile.
  static constexpr std::array<Variant<core::ImageFile>, 2> variants{{
      {"File", VariantShape::Struct, &read_as<core::ImageFile, core::image_file::File>},
      {"Url", VariantShape::Struct, &read_as<core::ImageFile, core::image_file::Url>},
  }};
  return read_external(in, variants);
}

}  // namespace qelvo::json

namespace qelvo::core {

json::Expected<ImageCallOptions> read_image_call_options(std::string_view text) {
  return json::from_text<ImageCallOptions>(text);
}

std::string write_image_usage(const ImageUsage& usage) {
  return json::to_text(usage);
}

}  // namespace qelvo::core
