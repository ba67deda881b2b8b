/*
 * Checks how read_search_call_options turns JSON text into search options, and the exact message
 * it gives for text it refuses. The accepting tests first assert that the read succeeded, then
 * look at the fields; the refusing ones pass the result to failure_of and compare the message.
 * Both the object form and the array form are covered, as is the limit on nesting depth.
 */
#include "core/types/multimodal/search_options.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(SearchCallOptions, OnlyQueryIsRequired) {
  // Four spellings must leave the optional fields unset: a missing key, an explicit null, an
  // unknown key whose value is skipped, and an array with a null in each optional place.
  for (std::string_view json : {R"({"query": "x"})", R"({"query": "x", "max_results": null})",
                                R"({"query": "x", "unknown": {"a": [1]}})",
                                R"(["x", null, null, null, null, null, null, null])"}) {
    auto opts = read_search_call_options(json);
    ASSERT_TRUE(opts) << json << ": " << opts.error().to_string();
    EXPECT_EQ(opts->query, "x");
    EXPECT_FALSE(opts->max_results) << json;
    EXPECT_FALSE(opts->include_raw_content);
    EXPECT_FALSE(opts->time_range);
    EXPECT_FALSE(opts->include_domains);
    EXPECT_FALSE(opts->exclude_domains);
    EXPECT_FALSE(opts->provider_options);
    EXPECT_FALSE(opts->headers);
    // The array form has eight elements and none of them stands for the abort signal, so it stays
    // unset after a read.
    EXPECT_FALSE(opts->abort_signal);
  }
}

TEST(SearchCallOptions, ReadsEveryField) {
  // 4294967295 is the largest u32. The header H is given twice on purpose: inside a map the later
  // entry wins, while a repeated key of the record itself is refused.
  auto opts = read_search_call_options(R"({
    "query": "q", "max_results": 4294967295, "include_raw_content": true, "time_range": "week",
    "include_domains": [], "exclude_domains": ["a.com", "b.org"],
    "provider_options": {"openai": 5}, "headers": {"H": "1", "H": "2"}})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->max_results, 4294967295u);
  EXPECT_EQ(opts->include_raw_content, true);
  EXPECT_EQ(opts->time_range, "week");
  // An empty list is present and empty.
  ASSERT_TRUE(opts->include_domains);
  EXPECT_TRUE(opts->include_domains->empty());
  EXPECT_EQ(*opts->exclude_domains, (std::vector<std::string>{"a.com", "b.org"}));
  // An entry may be any JSON value.
  EXPECT_EQ(opts->provider_options->at("openai"), json::Value(5));
  EXPECT_EQ(opts->headers->at("H"), "2");
}

TEST(SearchCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // A whole number outside the u32 range is an invalid value, while a number with a fraction is an
  // invalid type. 4294967296 is one past the largest accepted. The array form needs all eight
  // elements: a short array gets the length message, and a ninth element is reported as trailing
  // characters.
  const Case cases[] = {
      {R"({})", "missing field `query`"},
      {R"({"query": "x", "query": "y"})", "duplicate field `query`"},
      {R"({"query": "x", "max_results": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"query": "x", "max_results": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"query": "x", "max_results": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"query": "x", "headers": {"H": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"query": "x", "include_domains": ["a", 1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"query": "x", "exclude_domains": "a.com"})",
       "invalid type: string \"a.com\", expected a sequence"},
      {R"(["x"])", "invalid length 1, expected struct SearchCallOptions with 8 elements"},
      {R"(["x", null, null, null, null, null, null, null, null])", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_search_call_options(c.json)), c.message) << c.json;
  }
}

TEST(SearchCallOptions, RefusesDeepNesting) {
  // The record's own object is the first level; 128 levels are too many.
  std::string deep =
      R"({"query": "x", "unknown": )" + std::string(126, '[') + std::string(126, ']') + "}";
  // The object and 126 arrays make 127 levels, the deepest text accepted; one more array makes
  // 128. The depth counts even though the value sits under an unknown key and is not kept.
  EXPECT_TRUE(read_search_call_options(deep)) << read_search_call_options(deep).error().to_string();
  std::string too_deep =
      R"({"query": "x", "unknown": )" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(failure_of(read_search_call_options(too_deep)), "recursion limit exceeded");
}

}  // namespace
}  // namespace qelvo::core
