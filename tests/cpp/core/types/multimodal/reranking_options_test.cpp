/*
 * Pins how reranking call options, and the documents inside them, are read from JSON text. The
 * documents are a union: an object whose single key, Text or Object, names the variant and whose
 * body holds the values. The union is tested both inside the full options and through its own
 * reader, so a failure can be traced to one level or the other. Refused inputs are compared by
 * exact message through failure_of.
 */
#include "core/types/multimodal/reranking_options.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "read_failure.hpp"

namespace qelvo::core {
namespace {

using testing::failure_of;

TEST(RerankingCallOptions, Reads) {
  auto opts =
      read_reranking_call_options(R"({"documents": {"Text": {"values": ["a"]}}, "query": "q"})");
  ASSERT_TRUE(opts) << opts.error().to_string();
  EXPECT_EQ(opts->documents, RerankingDocuments(RerankingDocuments::Text{{"a"}}));
  EXPECT_EQ(opts->query, "q");
  EXPECT_FALSE(opts->top_n);
  EXPECT_FALSE(opts->provider_options);
  EXPECT_FALSE(opts->headers);
  EXPECT_FALSE(opts->abort_signal);

  // Uses the array form at two levels. The outer array gives the five fields by position; in the
  // Object body the outer brackets are the record and the inner ones its list of values.
  auto full = read_reranking_call_options(
      R"([{"Object": [[{"title": "t"}]]}, "q", 0, {"cohere": {"maxTokensPerDoc": 5}}, {"h": "v"}])");
  ASSERT_TRUE(full) << full.error().to_string();
  // A top_n of 0 is present.
  EXPECT_EQ(full->top_n, 0u);
  EXPECT_TRUE(full->provider_options->contains("cohere"));
  EXPECT_EQ(full->headers->at("h"), "v");
}

TEST(RerankingCallOptions, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // A plain array of strings is no shorthand for Text, as the variant has to be named. The last
  // case shows that an array is not padded: four elements are refused although both required
  // fields are among them.
  const Case cases[] = {
      {R"({"documents": {"Text": {"values": ["a"]}}})", "missing field `query`"},
      {R"({"query": "q"})", "missing field `documents`"},
      {R"({"documents": {"Text": {"values": []}}, "query": "q", "top_n": -1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"documents": ["a"], "query": "q"})", "expected value"},
      {R"([{"Text": {"values": []}}, "q", null, null])",
       "invalid length 4, expected struct RerankingCallOptions with 5 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_reranking_call_options(c.json)), c.message) << c.json;
  }
}

TEST(RerankingDocuments, ReadsBothVariants) {
  EXPECT_EQ(read_reranking_documents(R"({"Text": {"values": []}})"),
            RerankingDocuments(RerankingDocuments::Text{}));
  // The outer brackets are the body in array form and the inner ones the list, so this reads as
  // two documents, "a" and "b".
  EXPECT_EQ(read_reranking_documents(R"({"Text": [["a", "b"]]})"),
            RerankingDocuments(RerankingDocuments::Text{{"a", "b"}}));
  // Unknown keys in the body are dropped.
  EXPECT_EQ(read_reranking_documents(R"({"Text": {"values": ["a"], "unknown": 1}})"),
            RerankingDocuments(RerankingDocuments::Text{{"a"}}));

  // Every JSON value is an object document, kept as read.
  auto objects =
      read_reranking_documents(R"({"Object": {"values": [1, "a", null, {"k": [true]}]}})");
  ASSERT_TRUE(objects) << objects.error().to_string();
  // std::get throws if the other variant was read, so this line also checks the choice of Object.
  const auto& values = std::get<RerankingDocuments::Object>(*objects).values;
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], json::Value(1));
  EXPECT_EQ(values[1], json::Value("a"));
  // A null in the list is kept as a document of its own and does not shorten the list, hence the
  // size of 4 above.
  EXPECT_TRUE(values[2].is_null());
  EXPECT_EQ(json::write(values[3]), R"({"k":[true]})");
}

TEST(RerankingDocuments, RefusedInputs) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // Two keys are refused even though each would be valid alone. An empty array after Text is not
  // an empty document list but a body with no elements, so it reports length 0 where 1 is needed;
  // an empty list is written as {"values": []} or [[]].
  const Case cases[] = {
      {R"({"Text": {}})", "missing field `values`"},
      {R"("Text")", "invalid type: unit variant, expected struct variant"},
      {R"("Docs")", "unknown variant `Docs`, expected `Text` or `Object`"},
      {R"({"Strings": {"values": []}})", "unknown variant `Strings`, expected `Text` or `Object`"},
      {R"({"Text": {"values": ["a"]}, "Object": {"values": []}})", "expected value"},
      {R"({"Text": {"values": [1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"Text": []})",
       "invalid length 0, expected struct variant RerankingDocuments::Text with 1 elements"},
      {R"({"Object": "x"})",
       "invalid type: string \"x\", expected struct variant RerankingDocuments::Object"},
      {R"(["a", "b"])", "expected value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(read_reranking_documents(c.json)), c.message) << c.json;
  }
}

}  // namespace
}  // namespace qelvo::core
