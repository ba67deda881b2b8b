#include "core/encoding/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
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
  const std::vector<std::uint8_t> bytes = {0xff, 0xfe, 0xfd, 0xfb, 0x00};
  std::string out = "data:,";
  base64_encode_to(out, bytes);
  EXPECT_EQ(out, "data:,//79+wA=");
}

TEST(Base64, DecodesCanonicalTextOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"//79+wA=", std::string("\xff\xfe\xfd\xfb\x00", 5)},
      {"Zg", std::nullopt},  // padding left out
      {"Zg=", std::nullopt},
      {"Zh==", std::nullopt},  // stray bits below the last byte
      {"Zm9=", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding before the end
      {"Zm 9v", std::nullopt},     // white space
      {"Zm9v\n", std::nullopt},
      {"_-8=", std::nullopt},  // the URL-safe letters
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {std::string("Zm\0v", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::vector<std::uint8_t>> decoded = base64_decode_canonical(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
    }
  }
  std::vector<std::uint8_t> every_byte;
  for (int b = 0; b < 256; ++b)
    every_byte.push_back(static_cast<std::uint8_t>(b));
  for (std::size_t n = 0; n <= 5; ++n) {
    const std::span<const std::uint8_t> bytes(every_byte.data() + every_byte.size() - n - 250,
                                              n + 250);
    EXPECT_EQ(base64_decode_canonical(base64_encode(bytes)),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
        << n;
  }
}

}  // namespace
}  // namespace qelvo::encoding
