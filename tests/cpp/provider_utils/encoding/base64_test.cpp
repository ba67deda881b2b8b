/*
 * Checks base64 text against known vectors for each padding length, then the variant that appends
 * to an existing string.
 */
#include "provider_utils/encoding/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvo::encoding {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), encoded);
  }
}

TEST(Base64, HighBytesAndAppending) {
  // The first three bytes give "//79", covering the slash; the two left over give "+wA=", covering
  // the plus sign and one padding character.
  const std::vector<std::uint8_t> bytes = {0xff, 0xfe, 0xfd, 0xfb, 0x00};
  std::string out = "data:,";
  base64_encode_to(out, bytes);
  EXPECT_EQ(out, "data:,//79+wA=");
}

}  // namespace
}  // namespace qelvo::encoding
