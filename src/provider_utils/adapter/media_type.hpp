#pragma once
// Media types of inline file data that a caller gave only as a wildcard.

#include <string>
#include <string_view>

namespace qelvo::adapter {

// The media type of an inline image. Only the wildcard forms "image" and "image/<...>*" are
// resolved, from the signature at the start of the base64 data (PNG when unknown); any other
// media type is returned unchanged.
[[nodiscard]] std::string detect_image_media_type(std::string_view media_type,
                                                  std::string_view base64_data);

}  // namespace qelvo::adapter
