// Embedding vectors read from the numbers of a JSON array.

#include "provider_utils/adapter/embedding_row.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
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

// The rows made while a reply is parsed are the rows of the finished tree, whatever the reply
// holds around them: other lists of numbers, rows that are no arrays or start with no number,
// and repeated keys whose earlier arrays are thrown away (their memory may then hold a later
// array, which must not be taken for the one thrown away).
TEST(EmbeddingRows, RowsMadeDuringTheParseAreThoseOfTheTree) {
  std::string long_row;
  for (int i = 0; i < 100; ++i)
    long_row += (i ? "," : "") + std::to_string(i) + ".25";
  const std::string replies[] = {
      R"({"data":[{"embedding":[0.5,1]},{"embedding":[2,"x",3]},{"embedding":[]}]})",
      R"({"sizes":[9,9],"data":[{"embedding":["a",2]},{"embedding":7},{"embedding":[[1],2]}]})",
      R"({"data":[{"embedding":[0.5,1],"embedding":[2,3]},{"embedding":[4,5]}]})",
      R"({"junk":{"a":[1,2],"a":[3,4]},"data":[{"embedding":[5,6]},{"embedding":[7,8]}]})",
      R"({"data":[{"embedding":[)" + long_row + R"(]},{"embedding":[)" + long_row +
          R"(]},{"embedding":[)" + long_row + R"(,1]},{"embedding":[1]}]})",
  };
  for (const std::string& reply : replies) {
    EmbeddingRows rows;
    json::Expected<json::Value> tree = json::parse(reply, rows);
    ASSERT_TRUE(tree) << reply;
    for (const json::Value& element : tree->find("data")->as_array()) {
      const json::Value& embedding = *element.find("embedding");
      EXPECT_EQ(rows.take(embedding), embedding_row(embedding)) << reply;
    }
    // A row taken twice is made again, not found empty.
    const json::Value& first = *tree->find("data")->as_array().front().find("embedding");
    EXPECT_EQ(rows.take(first), embedding_row(first)) << reply;
  }
}

}  // namespace
}  // namespace qelvo::adapter
