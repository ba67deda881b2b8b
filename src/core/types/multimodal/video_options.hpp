#pragma once

// The request of a video-generation call, with the media records inside it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/multimodal/geometry.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

namespace video_file {
// Media held inline.
struct File {
  static constexpr std::string_view tag = "File";
  std::string media_type;
  FileBytes data;
  friend bool operator==(const File&, const File&) = default;
};
// Media given by reference.
struct Url {
  static constexpr std::string_view tag = "Url";
  std::string url;
  std::optional<std::string> media_type;
  friend bool operator==(const Url&, const Url&) = default;
};
}  // namespace video_file

// {"File": {"media_type": ..., "data": <FileBytes>}} or {"Url": {"url": ..., "media_type": ...}}.
struct VideoFile : std::variant<video_file::File, video_file::Url> {
  using variant_type = std::variant<video_file::File, video_file::Url>;
  using File = video_file::File;
  using Url = video_file::Url;
  using variant_type::variant_type;
};

// Which end of the video a frame image fixes.
enum class VideoFrameType : std::uint8_t { FirstFrame, LastFrame };

struct VideoFrameImage {
  VideoFile image;
  VideoFrameType frame_type = VideoFrameType::FirstFrame;
  friend bool operator==(const VideoFrameImage&, const VideoFrameImage&) = default;
};

// Everything one video-generation call asks for. A provider uses the fields it supports; the
// others are read and kept all the same.
struct VideoCallOptions {
  std::optional<std::string> prompt;
  std::uint32_t n = 0;
  std::optional<AspectRatio> aspect_ratio;
  std::optional<Size> resolution;
  std::optional<std::uint32_t> duration;  // whole seconds
  std::optional<std::uint32_t> fps;
  std::optional<std::uint64_t> seed;
  std::optional<VideoFile> image;
  std::optional<std::vector<VideoFrameImage>> frame_images;
  std::optional<std::vector<VideoFile>> input_references;
  std::optional<bool> generate_audio;
  ProviderOptionsMap provider_options;  // required
  std::optional<HeaderMap> headers;
  // Bounds the whole call, every poll of a long-running generation included; only `total_ms`
  // applies. Read from the "timeout" member of the object form only (the array form keeps its
  // thirteen elements); null or absent: no bound.
  std::optional<TimeoutConfiguration> timeout;
  // Never part of the JSON form; a provider races its requests and poll pauses against it.
  std::optional<AbortSignal> abort_signal;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<VideoCallOptions> read_video_call_options(std::string_view text);
[[nodiscard]] json::Expected<VideoFrameImage> read_video_frame_image(std::string_view text);
[[nodiscard]] json::Expected<VideoFile> read_video_file(std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::video_file::File> {
  static constexpr std::string_view name = "File";
  static constexpr std::string_view description = "struct variant VideoFile::File";
  static constexpr auto fields = std::tuple{
      field("media_type", &core::video_file::File::media_type),
      field_with<core::FileBytesAs<core::FileBytesOrder::Base64First>>(
          "data", &core::video_file::File::data),
  };
};

template <>
struct Record<core::video_file::Url> {
  static constexpr std::string_view name = "Url";
  static constexpr std::string_view description = "struct variant VideoFile::Url";
  static constexpr auto fields = std::tuple{
      field("url", &core::video_file::Url::url),
      field("media_type", &core::video_file::Url::media_type, array_required),
  };
};

template <>
struct Reader<core::VideoFile> {
  static Expected<core::VideoFile> read(Input in);
};

template <>
struct Enum<core::VideoFrameType> {
  static constexpr std::array<std::string_view, 2> names{"FirstFrame", "LastFrame"};
};

template <>
struct Record<core::VideoFrameImage> {
  static constexpr std::string_view name = "VideoFrameImage";
  static constexpr auto fields = std::tuple{
      field("image", &core::VideoFrameImage::image),
      field("frame_type", &core::VideoFrameImage::frame_type),
  };
};

template <>
struct Record<core::VideoCallOptions> {
  using O = core::VideoCallOptions;
  static constexpr std::string_view name = "VideoCallOptions";
  // The array form must give every element, the optional ones as null.
  static constexpr auto fields = std::tuple{
      field("prompt", &O::prompt, array_required),
      field("n", &O::n),
      field("aspect_ratio", &O::aspect_ratio, array_required),
      field("resolution", &O::resolution, array_required),
      field("duration", &O::duration, array_required),
      field("fps", &O::fps, array_required),
      field("seed", &O::seed, array_required),
      field("image", &O::image, array_required),
      field("frame_images", &O::frame_images, array_required),
      field("input_references", &O::input_references, array_required),
      field("generate_audio", &O::generate_audio, array_required),
      field("provider_options", &O::provider_options),
      field("headers", &O::headers, array_required),
  };
  // Read by read_video_call_options.
  static constexpr std::array<std::string_view, 1> object_keys{"timeout"};
};

}  // namespace qelvo::json
