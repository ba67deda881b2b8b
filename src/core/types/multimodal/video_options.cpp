/*
 * Reads a video-generation call, or one of its media records alone, from JSON text. A call takes
 * two passes over the same text: the record table fills its fields, then a parsed tree supplies
 * the timeout, which the table names only as an object key.
 */
#include "core/types/multimodal/video_options.hpp"

#include <array>

#include "core/json/parse.hpp"

namespace qelvo::json {

Expected<core::VideoFile> Reader<core::VideoFile>::read(Input in) {
  static constexpr std::array<Variant<core::VideoFile>, 2> variants{{
      {"File", VariantShape::Struct, &read_as<core::VideoFile, core::video_file::File>},
      {"Url", VariantShape::Struct, &read_as<core::VideoFile, core::video_file::Url>},
  }};
  return read_external(in, variants);
}

}  // namespace qelvo::json

namespace qelvo::core {

json::Expected<VideoCallOptions> read_video_call_options(std::string_view text) {
  json::Expected<VideoCallOptions> options = json::from_text<VideoCallOptions>(text);
  if (!options) return options;
  // Runs only once the record has been read, so a text the record reader rejects is reported with
  // that reader's error.
  json::Expected<json::Value> tree = json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The array form, or an object without the key, gives a null pointer here and leaves the timeout
  // unset.
  if (json::Value* timeout = tree->is_object() ? tree->as_object().find("timeout") : nullptr) {
    json::Expected<std::optional<TimeoutConfiguration>> read =
        read_optional_timeout_configuration(json::Input(*timeout));
    if (!read) return std::unexpected(std::move(read.error()));
    options->timeout = std::move(*read);
  }
  return options;
}

json::Expected<VideoFrameImage> read_video_frame_image(std::string_view text) {
  return json::from_text<VideoFrameImage>(text);
}

json::Expected<VideoFile> read_video_file(std::string_view text) {
  return json::from_text<VideoFile>(text);
}

}  // namespace qelvo::core
