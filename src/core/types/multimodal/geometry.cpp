/*
 * Formats width and height pairs as text and reads them from JSON through their Record tables.
 */
#include "core/types/multimodal/geometry.hpp"

namespace qelvo::core {

std::string display_size(const Size& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The numbers are not reduced: 1920 and 1080 give "1920:1080".
std::string display_aspect_ratio(const AspectRatio& ratio) {
  return std::to_string(ratio.width) + ":" + std::to_string(ratio.height);
}

json::Expected<Size> read_size(std::string_view text) {
  return json::from_text<Size>(text);
}

json::Expected<AspectRatio> read_aspect_ratio(std::string_view text) {
  return json::from_text<AspectRatio>(text);
}

}  // namespace qelvo::core
