#pragma once

// The two width/height pairs of the image and video calls. They are separate types because
// providers want them in different text forms: a size as "1024x768", a ratio as "16:9".

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/error.hpp"
#include "core/json/read.hpp"

namespace qelvo::core {

// A size in pixels.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

// A ratio of two whole numbers (16 and 9 for a wide picture).
struct AspectRatio {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const AspectRatio&, const AspectRatio&) = default;
};

// "1024x768": decimal width, "x", decimal height, no padding or unit.
[[nodiscard]] std::string display_size(const Size& size);
// "16:9".
[[nodiscard]] std::string display_aspect_ratio(const AspectRatio& ratio);

// From a whole JSON text (an object or the two-element array); failures carry the position.
[[nodiscard]] json::Expected<Size> read_size(std::string_view text);
[[nodiscard]] json::Expected<AspectRatio> read_aspect_ratio(std::string_view text);

}  // namespace qelvo::core

namespace qelvo::json {

template <>
struct Record<core::Size> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields = std::tuple{
      field("width", &core::Size::width),
      field("height", &core::Size::height),
  };
};

template <>
struct Record<core::AspectRatio> {
  static constexpr std::string_view name = "AspectRatio";
  static constexpr auto fields = std::tuple{
      field("width", &core::AspectRatio::width),
      field("height", &core::AspectRatio::height),
  };
};

}  // namespace qelvo::json
