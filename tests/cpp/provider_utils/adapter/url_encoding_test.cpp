// Pieces that go into URLs: percent-encoding that cannot change a URL's structure, and the
// host-name label check for settings that become part of a host.

#include "provider_utils/adapter/url_encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qelvo::adapter {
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
  }
}

TEST(DnsLabel, LettersDigitsAndInnerHyphensUpTo63) {
  struct Case {
    std::string text;
    bool label;
  };
  const Case cases[] = {
      {"us-central1", true},
      {"EU", true},
      {"a", true},
      {"0", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"-us", false},
      {"us-", false},
      {"us.central1", false},  // a dot would add a label to the host
      {"us_central1", false},
      {"us central1", false},
      {"evil.com/x", false},
      {"us@x", false},
      {"é", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_dns_label(c.text), c.label);
  }
}

}  // namespace
}  // namespace qelvo::adapter
