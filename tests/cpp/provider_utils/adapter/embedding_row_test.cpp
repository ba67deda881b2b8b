// Embedding vectors read from the numbers of a JSON array, and the rule that a reply gives one
// vector per input in the inputs' order.

#include "provider_utils/adapter/embedding_row.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "testing/json_text.hpp"

namespace qelvo::adapter {
namespace {

using qelvo::testing::parse;
using Row = std::vector<float>;

TEST(EmbeddingRow, NumbersInOrderNarrowedToFloat) {
  EXPECT_EQ(embedding_row(parse("[]")), EmbeddingRow{});
  EXPECT_EQ(embedding_row(parse("[0.5,-1,2,1e-3]")).numbers, (Row{0.5f, -1.0f, 2.0f, 1e-3f}));
  EXPECT_EQ(embedding_row(parse("[18446744073709551615]")).numbers,
            Row{static_cast<float>(18446744073709551615.0)});
  const EmbeddingRow narrowed = embedding_row(parse("[0.1]"));
  ASSERT_TRUE(narrowed.numeric);
  ASSERT_EQ(narrowed.numbers.size(), 1u);
  EXPECT_EQ(narrowed.numbers[0], 0.1f);
}

// Skipping an element that is no number would move every later number into the dimension
// before its own: such an array, wherever the element stands, is no vector at all.
TEST(EmbeddingRow, AnArrayWithAnythingButNumbersIsNotNumeric) {
  for (std::string_view text :
       {R"(["0.1","0.2"])", R"([1,"2",3])", "[1,null]", "[true,1]", "[[1,2]]", "[1,[2]]",
        R"([{"x":4},5])", R"({"embedding":[1,2]})", "7", "null"}) {
    EXPECT_EQ(embedding_row(parse(text)), (EmbeddingRow{{}, false})) << text;
  }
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

// A reply's vectors paired with the inputs: the vectors by their index (the reply's order when
// none has one), and every reply that cannot be paired one to one refused with the counts.
TEST(EmbeddingVectors, OnePerInputByIndex) {
  const struct {
    std::size_t inputs;
    std::string_view indices;  // a JSON array: the index member of each vector (null: none)
    std::vector<float> order;  // the first number of each result vector, or
    std::string_view refusal;  // the error's text
  } cases[] = {
      {3, "[0,1,2]", {0, 1, 2}, ""},
      {3, "[2,0,1]", {1, 2, 0}, ""},
      {2, "[null,null]", {0, 1}, ""},
      {0, "[]", {}, ""},
      {3, "[0,1]", {}, "openai returned 2 embeddings for 3 inputs"},
      {1, "[0,1]", {}, "openai returned 2 embeddings for 1 input"},
      {1, "[]", {}, "openai returned 0 embeddings for 1 input"},
      {3, "[0,1,1]", {}, "openai returned 3 embeddings for 3 inputs, index 1 twice"},
      {3, "[0,3,1]", {}, "openai returned 3 embeddings for 3 inputs, index 3 out of range"},
      {2, "[-1,0]", {}, "openai returned 2 embeddings for 2 inputs, index -1 out of range"},
      {2,
       "[0,18446744073709551615]",
       {},
       "openai returned 2 embeddings for 2 inputs, index 18446744073709551615 out of range"},
      {1, "[0.0]", {}, "openai returned 1 embedding for 1 input, index 0.0 not an integer"},
      {2,
       R"([0,"1"])",
       {},
       R"(openai returned 2 embeddings for 2 inputs, index "1" not an integer)"},
      {3, "[0,null,1]", {}, "openai returned 3 embeddings for 3 inputs, no index on embedding 1"},
  };
  for (const auto& c : cases) {
    const json::Value indices = parse(c.indices);
    std::vector<IndexedVector> vectors;
    for (std::size_t i = 0; i < indices.as_array().size(); ++i) {
      const json::Value& index = indices.as_array()[i];
      vectors.push_back(
          {index.is_null() ? nullptr : &index, EmbeddingRow{Row{static_cast<float>(i), 9}}});
    }
    auto result = vectors_by_index({"openai", c.inputs}, std::move(vectors));
    if (!c.refusal.empty()) {
      ASSERT_FALSE(result) << c.indices;
      EXPECT_EQ(result.error().tag(), core::CoreErrorKind::InvalidResponseData);
      EXPECT_EQ(*result.error().text(), c.refusal);
      continue;
    }
    ASSERT_TRUE(result) << c.indices << ": " << result.error();
    Row firsts;
    for (const Row& vector : *result)
      firsts.push_back(vector.front());
    EXPECT_EQ(firsts, c.order) << c.indices;
  }
}

TEST(EmbeddingVectors, OnePerInputInOrder) {
  using Elements = std::vector<std::optional<EmbeddingRow>>;
  const Elements two = {EmbeddingRow{Row{1}}, EmbeddingRow{}};
  EXPECT_EQ(one_vector_per_input({"google.generative-ai", 2}, two).value(),
            (std::vector<Row>{{1}, {}}));
  const EmbeddingRow words{{}, false};
  const struct {
    EmbeddingInputs inputs;
    Elements elements;
    std::string_view refusal;
  } cases[] = {
      {{"google.generative-ai", 3}, two, "google.generative-ai returned 2 embeddings for 3 inputs"},
      {{"cohere", 1, "float"}, two, "cohere returned 2 float embeddings for 1 input"},
      {{"cohere", 1, "float"}, {}, "cohere returned 0 float embeddings for 1 input"},
      // An element without a vector is refused where it stands: skipping it would pair every
      // later vector with the input before its own.
      {{"cohere", 2, "float"},
       {std::nullopt, EmbeddingRow{Row{1}}},
       "cohere returned 2 float embeddings for 2 inputs, no vector in embedding 0"},
      // The counts are judged first: a vector can name its input only once they agree.
      {{"cohere", 3, "float"},
       {EmbeddingRow{}, words},
       "cohere returned 2 float embeddings for 3 inputs"},
      {{"cohere", 2, "float"},
       {EmbeddingRow{}, words},
       "cohere returned a float vector that is not a list of numbers for input 1"},
      {{"google.generative-ai", 2},
       {words, words},
       "google.generative-ai returned a vector that is not a list of numbers for input 0"},
  };
  for (const auto& c : cases) {
    auto result = one_vector_per_input(c.inputs, c.elements);
    ASSERT_FALSE(result) << c.refusal;
    EXPECT_EQ(result.error().tag(), core::CoreErrorKind::InvalidResponseData);
    EXPECT_EQ(*result.error().text(), c.refusal);
  }
  // Only an array is a vector: an empty one counts, anything else does not.
  const json::Value text = parse(R"("1,2")");
  const json::Value empty = parse("[]");
  EXPECT_EQ(embedding_vector(nullptr), std::nullopt);
  EXPECT_EQ(embedding_vector(&text), std::nullopt);
  EXPECT_EQ(embedding_vector(&empty), EmbeddingRow{});
}

// The input a vector that is no list of numbers answers is the one its index names, not its
// place in the reply.
TEST(EmbeddingVectors, TheRefusalNamesTheInputByIndex) {
  const json::Value indices = parse("[2,0,1]");
  std::vector<IndexedVector> vectors;
  for (std::size_t i = 0; i < 3; ++i)
    vectors.push_back({&indices.as_array()[i], EmbeddingRow{Row{1}, i != 0}});
  auto result = vectors_by_index({"openai", 3}, std::move(vectors));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().tag(), core::CoreErrorKind::InvalidResponseData);
  EXPECT_EQ(*result.error().text(),
            "openai returned a vector that is not a list of numbers for input 2");
}

}  // namespace
}  // namespace qelvo::adapter
