#include "core/encoding/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qelvo::encoding {
namespace {

TEST(Utf8Text, ValidationErrorsTable) {
  struct Case {
    std::string bytes;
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
  EXPECT_EQ(to_utf8_lossy(std::string_view("a\xFF"
                                           "b")),
            "a\xEF\xBF\xBD"
            "b");
  // One replacement for the truncated three-byte sequence, one for the stray continuation byte.
  EXPECT_EQ(to_utf8_lossy(std::string_view("\xE2\x82x\x80")), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy(std::string_view("end\xF0\x9F\x98")), "end\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy(std::string("caf\xC3\xA9")), "caf\xC3\xA9");
}

TEST(Utf8Text, DecodingReadsWellFormedCharactersAndOneReplacementForTheRest) {
  struct Case {
    std::string_view text;
    std::size_t at;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 0, U'A', 1},
      {"x\xC3\xA9", 1, 0xE9, 2},
      {"\xE2\x82\xAC", 0, 0x20AC, 3},
      {"\xE3\x80\x80", 0, 0x3000, 3},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      // No character: overlong forms (here of a space), surrogates, beyond U+10FFFF, stray bytes.
      {"\xC0\xA0", 0, 0xFFFD, 1},
      {"\xE0\x80\xA0", 0, 0xFFFD, 1},
      {"\xF0\x80\x80\xA0", 0, 0xFFFD, 1},
      {"\xF8\x80\x80\x80\xA0", 0, 0xFFFD, 1},
      {"\xED\xA0\x80", 0, 0xFFFD, 1},
      {"\xF4\x90\x80\x80", 0, 0xFFFD, 1},
      {"\x80", 0, 0xFFFD, 1},
      {"\xE2\x82x", 0, 0xFFFD, 2},  // the maximal ill-formed subpart
      {"\xF0\x9F\x98x", 0, 0xFFFD, 3},
      {"ab\xF0\x9F\x98", 2, 0xFFFD, 3},  // the text ends inside the character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const Utf8Char got = decode_utf8_at(c.text, c.at);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    // The length test the validator, the JSON parser and the trimming share agrees.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text.data());
    EXPECT_EQ(utf8_char_length(bytes, c.text.size(), c.at), c.code_point == 0xFFFD ? 0 : c.length);
  }
}

TEST(Utf8Text, TruncateAtCharBoundary) {
  const std::string text =
      "ab\xC3\xA9"
      "c";  // é occupies bytes 2-3
  EXPECT_EQ(truncate_at_char_boundary(text, 10), 5u);
  EXPECT_EQ(truncate_at_char_boundary(text, 5), 5u);
  EXPECT_EQ(truncate_at_char_boundary(text, 4), 4u);
  EXPECT_EQ(truncate_at_char_boundary(text, 3), 2u);  // would cut é in half
  EXPECT_EQ(truncate_at_char_boundary("\x80\x80\x80", 2), 0u);
}

}  // namespace
}  // namespace qelvo::encoding
