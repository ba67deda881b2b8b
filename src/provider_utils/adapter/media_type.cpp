/*
 * Works out which image type inline data holds. The string path looks at the start of base64 text,
 * and only when the caller's type is a wildcard; the byte path compares raw signatures.
 */
#include "provider_utils/adapter/media_type.hpp"

#include "core/encoding/media_type.hpp"

namespace qelvo::adapter {

bool is_wildcard_image_type(std::string_view media_type) noexcept {
  const std::string_view essence = encoding::media_type_essence(media_type);
  return encoding::equals_ignoring_case(essence, "image") ||
         (encoding::top_level_type_is(essence, "image") && essence.ends_with("/*"));
}

std::optional<std::string> sniff_image_media_type(std::span<const std::uint8_t> bytes) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i) {
      // The cast matters where char is signed: 0xff would otherwise compare as -1 against 255.
      if (bytes[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
    }
    return true;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size, so WEBP is looked for at offset 8.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  return std::nullopt;
}

std::string detect_image_media_type(std::string_view media_type, std::string_view data) {
  if (!is_wildcard_image_type(media_type)) return std::string(media_type);
  const std::size_t n = data.size();
  if (n > 10 && data.starts_with("iVBORw0KGgo")) return "image/png";
  // Three characters or fewer cannot hold the shortest prefix below.
  if (n <= 3) return "image/png";
  if (data.starts_with("/9j/")) return "image/jpeg";
  if (n > 5 && data.starts_with("R0lGOD")) return "image/gif";
  if (n >= 5 && data.starts_with("UklGR")) return "image/webp";
  return "image/png";
}

}  // namespace qelvo::adapter
