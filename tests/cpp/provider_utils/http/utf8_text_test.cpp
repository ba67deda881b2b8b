/*
 * Covers three helpers for text that may not be valid UTF-8: finding the first error, decoding
 * with replacement characters, and cutting at a byte limit without splitting a character.
 */
#include "provider_utils/encoding/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelvo::encoding {
namespace {

TEST(Utf8Text, ValidationErrorsTable) {
  struct Case {
    std::string bytes;
    // Offset of the first bad byte, then the length of the bad sequence; no length means the input
    // ended inside a character. "\xE2\x82x" gives {0, 2}: two bytes fit together before the "x"
    // breaks them off.
    std::optional<Utf8Error> expected;
  };
  const Case cases[] = {
      {"plain ascii that is longer than one word", std::nullopt},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"data: \xFF", Utf8Error{6, 1}},
      {"data: \xC3", Utf8Error{6, std::nullopt}},  // ends inside a character
      {"\xE0\x80\x80", Utf8Error{0, 1}},           // overlong three-byte form
      {"\xED\xA0\x80", Utf8Error{0, 1}},           // surrogate
      {"\xE2\x82", Utf8Error{0, std::nullopt}},
      {"\xE2\x82x", Utf8Error{0, 2}},
      {"\xF0\x9F\x98x", Utf8Error{0, 3}},
      {"\xF4\x90\x80\x80", Utf8Error{0, 1}},  // above U+10FFFF
      {"\xC0\xAF", Utf8Error{0, 1}},
      {"abcdefgh\x80", Utf8Error{8, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(validate_utf8(c.bytes), c.expected);
  }
}

TEST(Utf8Text, LossyDecodingReplacesMaximalSubparts) {
  // The literal is split because "b" is a hex digit and would otherwise join the escape.
  EXPECT_EQ(to_utf8_lossy(std::string_view("a\xFF"
                                           "b")),
            "a\xEF\xBF\xBD"
            "b");
  // One replacement for the truncated three-byte sequence, one for the stray continuation byte.
  EXPECT_EQ(to_utf8_lossy(std::string_view("\xE2\x82x\x80")), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy(std::string_view("end\xF0\x9F\x98")), "end\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy(std::string("caf\xC3\xA9")), "caf\xC3\xA9");
}

TEST(Utf8Text, TruncateAtCharBoundary) {
  const std::string text =
      "ab\xC3\xA9"
      "c";  // é occupies bytes 2-3
  // A limit beyond the end gives the size, 5.
  EXPECT_EQ(truncate_at_char_boundary(text, 10), 5u);
  EXPECT_EQ(truncate_at_char_boundary(text, 5), 5u);
  EXPECT_EQ(truncate_at_char_boundary(text, 4), 4u);
  EXPECT_EQ(truncate_at_char_boundary(text, 3), 2u);  // would cut é in half
  // With no character start to find, the cut goes back to 0.
  EXPECT_EQ(truncate_at_char_boundary("\x80\x80\x80", 2), 0u);
}

}  // namespace
}  // namespace qelvo::encoding
