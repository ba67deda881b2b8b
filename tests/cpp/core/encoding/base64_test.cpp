#include "core/encoding/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Base64 as callers write it is taken; each fault is named with where it stands in the text.
// What is taken is held as canonical text of the same bytes.
TEST(Base64, TextAsCallersWriteItIsJudgedAndHeldCanonical) {
  const struct {
    std::string_view text;
    std::string_view canonical;  // empty with a fault
    std::optional<std::string_view> fault;
  } cases[] = {
      {"", "", std::nullopt},
      {"QUJD", "QUJD", std::nullopt},
      {"QUI=", "QUI=", std::nullopt},
      {"QUI", "QUI=", std::nullopt},
      {"QQ==", "QQ==", std::nullopt},
      {"QQ", "QQ==", std::nullopt},
      {"QU\r\nJD\n", "QUJD", std::nullopt},
      {" QQ = = \t", "QQ==", std::nullopt},
      {"-_-_", "+/+/", std::nullopt},
      {"_-8", "/+8=", std::nullopt},
      {"+_-/", "+/+/", std::nullopt},  // the two alphabets mixed
      // Bits below the last byte, which lax decoders drop and strict ones refuse, are cleared.
      {"QR==", "QQ==", std::nullopt},
      {"QUJ", "QUI=", std::nullopt},
      {"Zm9", "Zm8=", std::nullopt},
      {"QUJDR", "", "its 5 letters leave one over, which holds no whole byte"},
      {"QQ==QQ==", "", "'=' before offset 4 is padding inside the text"},
      {"QQ===", "", "it ends in 3 '=', where padding is at most two"},
      {"QQ=", "", "it ends in 1 '=' after 2 letters, which take two or none"},
      {"QUI==", "", "it ends in 2 '=' after 3 letters, which take one or none"},
      {"QUJD=", "", "it ends in 1 '=' after 4 letters, which take none"},
      {"==", "", "it ends in 2 '=' after 0 letters, which take none"},
      {"QU!D", "", "'!' at offset 2 is no base64 character"},
      {"QU\xC3\xA9", "", "byte 0xC3 at offset 2 is no base64 character"},
      {"data:,x", "", "':' at offset 4 is no base64 character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_fault(c.text), c.fault ? std::optional<std::string>(*c.fault) : std::nullopt);
    std::string held(c.text);
    EXPECT_EQ(canonicalize_base64(held), !c.fault.has_value());
    EXPECT_EQ(held, c.fault ? c.text : c.canonical);
    if (!c.fault) {
      EXPECT_TRUE(base64_decode_canonical(held).has_value());
    }
  }
}

}  // namespace
}  // namespace qelvo::encoding
