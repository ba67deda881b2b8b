// Trimming Unicode White_Space from UTF-8 text: only well-formed white-space characters go, so
// bytes that merely spell one in an overlong form stay as content.

#include "core/types/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qelvo::core {
namespace {

TEST(UnicodeSpace, TrimsWhiteSpaceCharactersAndKeepsBytesThatAreNone) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                  // no-break and ideographic space
      {"\xE2\x80\xA8x y\xC2\x85\xE2\x80\xAF", "x y"},  // line separator, NEL, narrow NBSP
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is no white space
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},              // nor is U+180E any longer
      {"\xC0\xA0x", "\xC0\xA0x"},                      // an overlong space is content
      {"x \xE0\x80\xA0", "x \xE0\x80\xA0"},
      {" \xF8\x80\x80\x80\xA0 ", "\xF8\x80\x80\x80\xA0"},
      {" \xFFx\xE2\x80 ", "\xFFx\xE2\x80"},
      {"\t\xF0\x9F\x98", "\xF0\x9F\x98"},  // cut at the end: content up to the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace qelvo::core
