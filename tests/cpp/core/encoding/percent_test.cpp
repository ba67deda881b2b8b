// Percent-encoding both ways: each set of kept bytes, upper-case digits, and decoding that keeps
// what is no escape.

#include "core/encoding/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qelvo::encoding {
namespace {

using namespace std::string_view_literals;

TEST(PercentEncode, OnlyUnreservedCharactersStay) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"models/gemini:generate", "models%2Fgemini%3Agenerate"},
      {"a b+c", "a%20b%2Bc"},
      {"?x=1&y=2#f", "%3Fx%3D1%26y%3D2%23f"},
      {"100%", "100%25"},
      {"../..", "..%2F.."},
      {"é", "%C3%A9"},  // each byte of the UTF-8 form, upper-case hex
      {"\x01\x7f\xff"sv, "%01%7F%FF"},
      {"a\0b"sv, "a%00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_encode(c.text), c.encoded);
    EXPECT_EQ(percent_encode(c.text, PercentKeep::Unreserved), c.encoded);
  }
}

TEST(PercentEncode, TheOtherSetsKeepSlashesOrAUrlsOwnText) {
  struct Case {
    std::string_view text;
    PercentKeep keep;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"/model/a b/converse", PercentKeep::UnreservedAndSlash, "/model/a%20b/converse"},
      {"/a:b/%7e", PercentKeep::UnreservedAndSlash, "/a%3Ab/%257e"},
      {"/p?q=1&r=#f", PercentKeep::Visible, "/p?q=1&r=#f"},
      {"/a b\"c<d>e`f{g}h", PercentKeep::Visible, "/a%20b%22c%3Cd%3Ee%60f%7Bg%7Dh"},
      {"!~%'()*+,;=@[]|^\\", PercentKeep::Visible, "!~%'()*+,;=@[]|^\\"},
      {"\t\x7f\x80é"sv, PercentKeep::Visible, "%09%7F%80%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_encode(c.text, c.keep), c.encoded);
  }
  std::string out = "/base";
  percent_encode_to(out, "a/b c", PercentKeep::Unreserved);
  EXPECT_EQ(out, "/basea%2Fb%20c") << "appends";
}

TEST(PercentDecode, EscapesOfTwoHexDigitsDecodeAndEverythingElseStays) {
  struct Case {
    std::string_view text;
    std::string_view decoded;
    std::string_view form;  // "+" is a space
  };
  const Case cases[] = {
      {"", "", ""},           {"api%5Fkey", "api_key", "api_key"},
      {"%2f%2F", "//", "//"}, {"a+b%2Bc", "a+b+c", "a b+c"},
      {"%41%42", "AB", "AB"}, {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},     {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%%41", "%A", "%A"},   {"%00x"sv, "\0x"sv, "\0x"sv},
      {"%C3%A9", "é", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_decode(c.text), c.decoded);
    EXPECT_EQ(percent_decode_form(c.text), c.form);
  }
  // Decoding what was encoded gives the bytes back, whatever they are.
  std::string every_byte;
  for (int b = 0; b < 256; ++b)
    every_byte.push_back(static_cast<char>(b));
  for (PercentKeep keep : {PercentKeep::Unreserved, PercentKeep::UnreservedAndSlash})
    EXPECT_EQ(percent_decode(percent_encode(every_byte, keep)), every_byte);
}

}  // namespace
}  // namespace qelvo::encoding
