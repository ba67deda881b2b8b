#include "core/types/multimodal/video_options.hpp"

#include <array>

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
  return json::from_text<VideoCallOptions>(text);
}

json::Expected<VideoFrameImage> read_video_frame_image(std::string_view text) {
  return json::from_text<VideoFrameImage>(text);
}

json::Expected<VideoFile> read_video_file(std::string_view text) {
  return json::from_text<VideoFile>(text);
}

}  // namespace qelvo::core
