// Wildcard image media types resolved from the start of the base64 data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider_utils/adapter/media_type.hpp"

namespace qelvo::adapter {
namespace {

TEST(MediaType, WildcardImagesAreSniffedFromTheData) {
  struct Case {
    const char* media_type;
    const char* data;
    const char* detected;
  };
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

}  // namespace
}  // namespace qelvo::adapter
