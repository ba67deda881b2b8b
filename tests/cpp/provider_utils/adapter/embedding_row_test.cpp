// Embedding vectors read from the numbers of a JSON array.

#include "provider_utils/adapter/embedding_row.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testing/json_text.hpp"

namespace qelvo::adapter {
namespace {

using qelvo::testing::parse;
using Row = std::vector<float>;

TEST(EmbeddingRow, NumbersInOrderNarrowedToFloat) {
  EXPECT_EQ(embedding_row(parse("[]")), Row{});
  EXPECT_EQ(embedding_row(parse("[0.5,-1,2,1e-3]")), (Row{0.5f, -1.0f, 2.0f, 1e-3f}));
  EXPECT_EQ(embedding_row(parse("[18446744073709551615]")),
            Row{static_cast<float>(18446744073709551615.0)});
  const Row narrowed = embedding_row(parse("[0.1]"));
  ASSERT_EQ(narrowed.size(), 1u);
  EXPECT_EQ(narrowed[0], 0.1f);
}

TEST(EmbeddingRow, NonNumbersAreSkippedAndANonArrayIsEmpty) {
  EXPECT_EQ(embedding_row(parse(R"([1,"2",null,true,[3],{"x":4},5])")), (Row{1.0f, 5.0f}));
  EXPECT_EQ(embedding_row(parse(R"({"embedding":[1,2]})")), Row{});
  EXPECT_EQ(embedding_row(parse("7")), Row{});
  EXPECT_EQ(embedding_row(parse("null")), Row{});
}

}  // namespace
}  // namespace qelvo::adapter
