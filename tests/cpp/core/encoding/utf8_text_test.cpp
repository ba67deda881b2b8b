#include "core/encoding/utf8_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The character-by-character reading every other check is measured against.
bool valid_char_by_char(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t w = utf8_char_length(s, text.size(), i);
    if (w == 0) return false;
    i += w;
  }
  return true;
}

// The block check judges every sequence of up to four bytes as the character reader does, at
// every place in a block (a character across two blocks included), amid ASCII or other
// characters, and at the very end of the text.
TEST(Utf8Text, TheBlockCheckJudgesEverySequenceAsTheCharacterReaderDoes) {
  // Long enough that the text after the piece fills whole blocks of its own.
  const std::string_view backgrounds[] = {
      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 na\xc3\xafve \xd0\x96\xd0\xb8 and "
      "then "
      "plain text"};
  std::vector<std::string> pieces;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      pieces.push_back({static_cast<char>(a), static_cast<char>(b)});
  const unsigned char later[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  for (int a = 0xc0; a < 0x100; ++a)
    for (int b = 0x70; b < 0x100; ++b)
      for (unsigned char c : later) {
        pieces.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a >= 0xf0 && a <= 0xf5 && b >= 0x80 && b <= 0xc0)
          for (unsigned char d : later)
            pieces.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                              static_cast<char>(d)});
      }
  std::size_t judged = 0, refused = 0;
  for (std::string_view background : backgrounds)
    for (const std::string& piece : pieces)
      for (std::size_t at : {0, 1, 13, 14, 15, 16, 17, 31}) {
        for (bool at_end : {false, true}) {
          const std::size_t tail = at_end ? 0 : 24;
          if (at + tail > background.size()) continue;
          const std::string text = std::string(background.substr(0, at)) + piece +
                                   std::string(background.substr(background.size() - tail));
          const bool expected = valid_char_by_char(text);
          ASSERT_EQ(is_utf8(text), expected) << testing::PrintToString(text);
          ++judged;
          refused += expected ? 0 : 1;
        }
      }
  EXPECT_GT(refused, judged / 4);
  EXPECT_GT(judged - refused, judged / 100);
}

// Random mixes of characters, broken ones and stray bytes, of every length up to several blocks.
TEST(Utf8Text, TheBlockCheckJudgesRandomTextAsTheCharacterReaderDoes) {
  const std::string_view parts[] = {"a",
                                    "xyz",
                                    "\xc3\xa9",
                                    "\xe4\xb8\xad",
                                    "\xf0\x9f\x98\x80",
                                    "\n",
                                    "\xc3",
                                    "\xe4\xb8",
                                    "\x80",
                                    "\xed\xa0\x80",
                                    "\xff",
                                    "\xf4\x90\x80\x80",
                                    "\xc0\x80",
                                    "\xef\xbf\xbf"};
  std::mt19937 random(7);
  std::size_t valid = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    const std::size_t count = random() % 40;
    // Mostly sound text, with a broken piece in some of them.
    const bool sound = random() % 2 == 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t pick = sound ? random() % 6 : random() % std::size(parts);
      text += parts[pick];
    }
    const bool expected = valid_char_by_char(text);
    ASSERT_EQ(is_utf8(text), expected) << testing::PrintToString(text);
    valid += expected ? 1 : 0;
  }
  EXPECT_GT(valid, 100000u);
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
