/*
 * Checks how a models-list body becomes ModelEntry values: a table pairs short texts with the
 * exact outcome or error position, then one accepted list is compared entry by entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "providers/openai/wire.hpp"

namespace qelvo::providers::openai {
namespace {

std::string failure(const auto& result) {
  return result ? std::string("ok") : result.error().to_string();
}

struct Case {
  std::string_view text;
  std::string_view outcome;  // "ok" or the failure text
};

TEST(ChatWire, ModelListIsReadFromTextStrictly) {
  // Columns count from 1: in the first failing text null fills columns 9 to 12, and the error
  // names 12.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {" {\"data\":[]} \r\n\t", "ok"},
      {R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"data":[{"owned_by":"x"}]})", "missing field `id` at line 1 column 25"},
      {R"({"data":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 23"},
      {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {R"({"data":[]} {})", "trailing characters at line 1 column 13"},
      {R"({"data":[]}x)", "trailing characters at line 1 column 12"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(read_models_list(c.text)), c.outcome) << c.text;

  // An entry may be an object or an array read by position, so ["a"] leaves the last two members
  // as nullopt. The extra member "object" is ignored.
  auto list = read_models_list(
      R"({"object":"list","data":[{"id":"b","created":2,"object":"model"},["a"],["a","o",1]]})");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->data.size(), 3u);
  EXPECT_EQ(list->data[0], (ModelEntry{"b", std::nullopt, 2}));
  EXPECT_EQ(list->data[1], (ModelEntry{"a", std::nullopt, std::nullopt}));
  EXPECT_EQ(list->data[2], (ModelEntry{"a", "o", 1}));
}

}  // namespace
}  // namespace qelvo::providers::openai
