// The host-name label check for settings that become part of a host.

#include "provider_utils/adapter/url_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelvo::adapter {
namespace {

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
