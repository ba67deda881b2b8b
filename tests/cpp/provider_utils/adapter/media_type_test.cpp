// Wildcard image media types resolved from the start of the base64 data.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "provider_utils/adapter/media_type.hpp"

namespace qelvo::adapter {
namespace {

// Checks two ways of finding an image's media type: from a declared type plus base64 text, and
// from raw bytes. The first table calls detect_image_media_type, which keeps a specific or
// non-image type as given and falls back to image/png when a wildcard's data is not recognized.
// The second calls sniff_image_media_type, which has no fallback and gives nullopt instead.
TEST(MediaType, WildcardImagesAreSniffedFromTheData) {
  struct Case {
    const char* media_type;
    const char* data;
    const char* detected;
  };
  // Six characters are enough for GIF but five are not: R0lGOD matches, while R0lGO falls back to
  // image/png.
  const std::vector<Case> cases = {
      {"image/*", "iVBORw0KGgoAAAA", "image/png"},
      {"image", "/9j/4A==", "image/jpeg"},
      {"image/*", "/9j", "image/png"},  // three characters or fewer
      {"image/*", "R0lGODlh", "image/gif"},
      {"image/*", "R0lGOD", "image/gif"},
      {"image/*", "R0lGO", "image/png"},
      {"image/*", "UklGRg", "image/webp"},
      {"image/*", "UklGR", "image/webp"},
      {"image/*", "AAAAAAAA", "image/png"},
      {"image/png", "/9j/4A==", "image/png"},
      {"image/x/*", "/9j/4A==", "image/jpeg"},
      {"audio/*", "/9j/4A==", "audio/*"},
      {"images/*", "/9j/4A==", "images/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.media_type) + " " + c.data);
    EXPECT_EQ(detect_image_media_type(c.media_type, c.data), c.detected);
  }
}

TEST(MediaType, ImageBytesAreSniffedBySignature) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> detected;
  };
  // A signature must be complete: PNG cut to seven of its eight bytes gives nullopt, and RIFF
  // counts as WebP only with WEBP at bytes 8 to 11.
  const std::vector<Case> cases = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "image/png"},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}, std::nullopt},
      {{0xff, 0xd8, 0xff, 0xe0}, "image/jpeg"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "image/gif"},
      {{'G', 'I', 'F', '8', '8', 'a'}, std::nullopt},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "image/webp"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sniff_image_media_type(c.bytes), c.detected);
}

}  // namespace
}  // namespace qelvo::adapter
