/*
 * Checks the judgement on base64 text: no fault for the loose forms callers write, otherwise a
 * message naming the first problem and, for a bad character, its byte offset.
 */
#include "core/types/inline_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace qelvo::core {
namespace {

// Base64 as callers write it is taken; each fault is named with where it stands in the text.
TEST(InlineData, Base64TextIsJudgedAsCallersWriteIt) {
  // Offsets count bytes from 0. In "data:,x" the first four letters are valid base64, so the colon
  // is the fault; a data URL is not unpacked here. Five letters leave one over, whose 6 bits
  // cannot fill a byte.
  const struct {
    std::string_view text;
    std::optional<std::string_view> fault;
  } cases[] = {
      {"", std::nullopt},
      {"QUJD", std::nullopt},
      {"QUI=", std::nullopt},
      {"QUI", std::nullopt},
      {"QQ==", std::nullopt},
      {"QU\r\nJD\n", std::nullopt},
      {"-_-_", std::nullopt},
      {"QUJDR", "its 5 letters leave one over, which holds no whole byte"},
      {"QQ==QQ==", "'=' before offset 4 is padding inside the text"},
      {"QQ===", "it ends in 3 '=', where padding is at most two"},
      {"QU!D", "'!' at offset 2 is no base64 character"},
      {"QU\xC3\xA9", "byte 0xC3 at offset 2 is no base64 character"},
      {"data:,x", "':' at offset 4 is no base64 character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_text_fault(c.text),
              c.fault ? std::optional<std::string>(*c.fault) : std::nullopt)
        << c.text;
  }
}

}  // namespace
}  // namespace qelvo::core
