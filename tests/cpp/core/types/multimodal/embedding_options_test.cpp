/*
 * Checks that embedding call options are read from JSON text in object and in array form, that
 * refused input gives an exact message, and that token usage is written as compact JSON.
 */
#include "core/types/multimodal/embedding_options.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(EmbeddingCallOptions, Reads) {
  auto empty = read_embedding_call_options(R"({"values": []})");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->values.empty());
  EXPECT_FALSE(empty->provider_options);
  EXPECT_FALSE(empty->headers);
  EXPECT_FALSE(empty->abort_signal);

  // headers stands before values here, so the reader cannot depend on the order of the members.
  auto full = read_embedding_call_options(
      R"({"headers": {"k": "v"}, "values": ["a", "b"], "provider_options": {"cohere": {"inputType": "x"}}})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->values, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(full->provider_options->contains("cohere"));
  EXPECT_EQ(full->headers->at("k"), "v");

  // The array form goes by position, so the two optional fields need an explicit null.
  auto array = read_embedding_call_options(R"([["a"], null, null])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->values, std::vector<std::string>{"a"});
}

TEST(EmbeddingCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // The last two cases bracket the array length of 3: two elements are reported as a wrong length,
  // while a fourth is reported as trailing characters.
  const Case cases[] = {
      {R"({"provider_options": {}})", "missing field `values`"},
      {R"({"values": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"values": null})", "invalid type: null, expected a sequence"},
      {R"({"values": [], "values": []})", "duplicate field `values`"},
      {R"([["a"], null])",
       "invalid length 2, expected struct EmbeddingCallOptions with 3 elements"},
      {R"([["a"], null, null, null])", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_embedding_call_options(c.json)), c.message) << c.json;
  }
}

TEST(EmbeddingUsage, Writes) {
  EXPECT_EQ(write_embedding_usage(EmbeddingUsage{0}), R"({"tokens":0})");
  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; passing through a signed 32-bit
  // integer would turn it into -1.
  EXPECT_EQ(write_embedding_usage(EmbeddingUsage{4294967295u}), R"({"tokens":4294967295})");
}

}  // namespace
}  // namespace qelvo::core
