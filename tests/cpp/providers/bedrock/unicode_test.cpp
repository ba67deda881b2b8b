// The tool-name rule over UTF-8 bytes: which characters stay, and what becomes of bytes that are no
// character (the binding only passes valid text; a name read from stored JSON need not be).

#include "providers/bedrock/detail/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvo::providers::bedrock::detail {
namespace {

TEST(BedrockToolName, KeepsLettersNumbersDashAndUnderscore) {
  struct Case {
    std::string name, kept;
  };
  const std::vector<Case> cases = {
      {"get.weather now", "getweathernow"},
      {"a-b_c", "a-b_c"},
      // Hindi: the vowel signs are Alphabetic (Other_Alphabetic), the virama is not.
      {"\u0939\u093F\u0928\u094D\u0926\u0940", "\u0939\u093F\u0928\u0926\u0940"},
      // Circled A (So, Other_Alphabetic), one half (No), Roman twelve (Nl), Arabic-Indic three
      // (Nd).
      {"\u24B6\u00BD\u216B\u0663", "\u24B6\u00BD\u216B\u0663"},
      {"\U0001F600 \u00A0\u2014!", "_"},
      // CJK Extension G's first and last code points, and the ones just outside it.
      {"\U0002FA1E\U00030000\U0003134A\U0003134B", "\U00030000\U0003134A"},
      {std::string("x\0y", 3), "xy"},
      {"", "_"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sanitize_tool_name(c.name), c.kept) << c.name;
}

TEST(BedrockToolName, BytesThatAreNoCharacterAreDropped) {
  // A lone continuation byte, a surrogate's encoding, an overlong form, a sequence cut short by a
  // letter and one cut short by the end: each goes, and the letters around it stay.
  EXPECT_EQ(sanitize_tool_name("a\x80"
                               "b\xED\xA0\x80"
                               "c\xC0\xAF"
                               "d\xE0\xA0"
                               "e\xF0\x90\x80"),
            "abcde");
  EXPECT_EQ(sanitize_tool_name("\xFF\xFE"), "_");
}

}  // namespace
}  // namespace qelvo::providers::bedrock::detail
