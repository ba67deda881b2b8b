#include "provider_utils/adapter/media_type.hpp"

namespace qelvo::adapter {

std::string detect_image_media_type(std::string_view media_type, std::string_view data) {
  const bool wildcard =
      media_type == "image" || (media_type.starts_with("image/") && media_type.ends_with("/*"));
  if (!wildcard) return std::string(media_type);
  const std::size_t n = data.size();
  if (n > 10 && data.starts_with("iVBORw0KGgo")) return "image/png";
  if (n <= 3) return "image/png";
  if (data.starts_with("/9j/")) return "image/jpeg";
  if (n > 5 && data.starts_with("R0lGOD")) return "image/gif";
  if (n >= 5 && data.starts_with("UklGR")) return "image/webp";
  return "image/png";
}

}  // namespace qelvo::adapter
