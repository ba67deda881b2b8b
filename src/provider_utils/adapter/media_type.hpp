#pragma once
// Media types of inline file data that a caller gave only as a wildcard.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qelvo::adapter {

// The media type of an inline image. Only the wildcard forms "image" and "image/<...>*" are
// resolved, from the signature at the start of the base64 data (PNG when unknown); any other
// media type is returned unchanged.
[[nodiscard]] std::string detect_image_media_type(std::string_view media_type,
                                                  std::string_view base64_data);

// True for "image" and wildcards such as "image/*": the forms that leave the type to the bytes.
[[nodiscard]] bool is_wildcard_image_type(std::string_view media_type) noexcept;

// The media type of image bytes from their signature (PNG, JPEG, GIF, WebP), or nullopt when
// they match none.
[[nodiscard]] std::optional<std::string> sniff_image_media_type(
    std::span<const std::uint8_t> bytes);

}  // namespace qelvo::adapter
