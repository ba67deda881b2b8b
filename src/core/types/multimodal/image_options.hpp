#pragma once

// The request of an image-generation call and the token counts of its result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/types/abort_signal.hpp"
#include "core/types/file_payload.hpp"
#include "core/types/multimodal/geometry.hpp"
#include "core/types/options.hpp"
#include "core/types/tool.hpp"

namespace qelvo::core {

namespace image_file {
// An image held inline.
struct File {
  static constexpr std::string_view tag = "File";
  std::string media_type;
  FileBytes data;
  friend bool operator==(const File&, const File&) = default;
};
// An image referenced by URL; whether a provider accepts it is up to its adapter.
struct Url {
  static constexpr std::string_view tag = "Url";
  std::string url;
  friend bool operator==(const Url&, const Url&) = default;
};
}  // namespace image_file

// An input image or mask: {"File": {"media_type": ..., "data": <FileBytes>}} or
// {"Url": {"url": ...}}.
struct ImageFile : std::variant<image_file::File, image_file::Url> {
  using variant_type = std::variant<image_file::File, image_file::Url>;
  using File = image_file::File;
  using Url = image_file::Url;
  using variant_type::variant_type;
};

// Everything one image-generation call asks for. Read from JSON only; no invariants beyond type
// and presence are checked here (an `n` of 0 or a mask without files is the provider's concern).
struct ImageCallOptions {
  std::optional<std::string> prompt;
  std::uint32_t n = 0;
  std::optional<Size> size;
  std::optional<AspectRatio> aspect_ratio;
  std::optional<std::uint64_t> seed;
  std::optional<std::vector<ImageFile>> files;
  std::optional<ImageFile> mask;
  // Required: provider settings belong here, never at the top level of the options.
  ProviderOptionsMap provider_options;
  std::optional<HeaderMap> headers;
  // Set only by code that builds the record; never part of the JSON form.
  std::optional<AbortSignal> abort_signal;
};

// The token counts of an image call, each absent when the provider did not report it.
struct ImageUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::uint32_t> total_tokens;

  friend bool operator==(const ImageUsage&, const ImageUsage&) = default;
};

// From a whole JSON text; failures carry the position.
[[nodiscard]] json::Expected<ImageCallOptions> read_image_call_options(std::string_view text);

// {"input_tokens":..,"output_tokens":..,"total_tokens":..}: every key always, null when absent.
[[nodiscard]] std::string write_image_usage(const ImageUsage& usage);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::image_file::File> {
  static constexpr std::string_view name = "File";
  static constexpr std::string_view description = "struct variant ImageFile::File";
  static constexpr auto fields = std::tuple{
      field("media_type", &core::image_file::File::media_type),
      field_with<core::FileBytesAs<core::FileBytesOrder::Base64First>>(
          "data", &core::image_file::File::data),
  };
};

template <>
struct Record<core::image_file::Url> {
  static constexpr std::string_view name = "Url";
  static constexpr std::string_view description = "struct variant ImageFile::Url";
  static constexpr auto fields = std::tuple{field("url", &core::image_file::Url::url)};
};

template <>
struct Reader<core::ImageFile> {
  static Expected<core::ImageFile> read(Input in);
};

template <>
struct Record<core::ImageCallOptions> {
  static constexpr std::string_view name = "ImageCallOptions";
  // The array form must give every element, the optional ones as null.
  static constexpr auto fields = std::tuple{
      field("prompt", &core::ImageCallOptions::prompt, array_required),
      field("n", &core::ImageCallOptions::n),
      field("size", &core::ImageCallOptions::size, array_required),
      field("aspect_ratio", &core::ImageCallOptions::aspect_ratio, array_required),
      field("seed", &core::ImageCallOptions::seed, array_required),
      field("files", &core::ImageCallOptions::files, array_required),
      field("mask", &core::ImageCallOptions::mask, array_required),
      field("provider_options", &core::ImageCallOptions::provider_options),
      field("headers", &core::ImageCallOptions::headers, array_required),
  };
};

template <>
struct Record<core::ImageUsage> {
  static constexpr std::string_view name = "ImageUsage";
  static constexpr auto fields = std::tuple{
      field("input_tokens", &core::ImageUsage::input_tokens, array_required),
      field("output_tokens", &core::ImageUsage::output_tokens, array_required),
      field("total_tokens", &core::ImageUsage::total_tokens, array_required),
  };
};

}  // namespace qelvo::json
