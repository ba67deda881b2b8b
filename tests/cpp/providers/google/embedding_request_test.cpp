// The Gemini embedding requests (single and batch) and the vectors of their replies.

#include "providers/google/detail/embedding_request.hpp"

#include <gtest/gtest.h>

#include "google_fixture.hpp"
#include "providers/google/config.hpp"

namespace qelvo::providers::google::detail {
namespace {

using testing::compact;
using testing::parse;

// Takes the JSON options through the reader and into the builder, and hands a refusal back
// untouched so that a test can look at the error itself.
core::Result<EmbeddingRequest> try_request(std::string_view opts) {
  core::ProviderSettings settings = new_google_config("k");
  // A short fixed base lets the tests spell out complete URLs.
  settings.base_url = "http://h/v1beta";
  auto options = core::read_embedding_call_options(opts);
  EXPECT_TRUE(options.has_value()) << opts;
  return build_embedding_request(core::model_from_settings("text-embedding-004", settings),
                                 *options);
}

// For options that should be accepted. A refusal is recorded as a failure and an empty request
// returned, so the caller can go on; the error is only read when the expectation fails, as gtest
// evaluates the message just then.
EmbeddingRequest request(std::string_view opts) {
  core::Result<EmbeddingRequest> built = try_request(opts);
  EXPECT_TRUE(built) << opts << ": " << built.error().to_string();
  return built ? std::move(*built) : EmbeddingRequest{};
}

// The number of values picks the form: exactly one goes to embedContent, while none or several go
// to batchEmbedContents. In a batch the provider options are repeated in every request and the
// content carries the role "user", which the single form leaves out.
TEST(GoogleEmbeddingRequest, SingleAndBatchBodies) {
  struct Case {
    const char* options;
    const char* url_method;
    const char* body;
  };
  const Case cases[] = {
      {R"({"values":["a"]})", ":embedContent",
       R"({"model":"models/text-embedding-004","content":{"parts":[{"text":"a"}]}})"},
      {R"({"values":["a","b"],"provider_options":{"google":{"taskType":"RETRIEVAL_QUERY",
           "outputDimensionality":256}}})",
       ":batchEmbedContents",
       R"({"requests":[
           {"model":"models/text-embedding-004","content":{"role":"user","parts":[{"text":"a"}]},
            "outputDimensionality":256,"taskType":"RETRIEVAL_QUERY"},
           {"model":"models/text-embedding-004","content":{"role":"user","parts":[{"text":"b"}]},
            "outputDimensionality":256,"taskType":"RETRIEVAL_QUERY"}]})"},
      {R"({"values":[]})", ":batchEmbedContents", R"({"requests":[]})"},
      {R"({"values":["a"],"provider_options":{"google":{"taskType":"RETRIEVAL_DOCUMENT",
           "title":"Doc"}}})",
       ":embedContent",
       R"({"model":"models/text-embedding-004","content":{"parts":[{"text":"a"}]},
           "taskType":"RETRIEVAL_DOCUMENT","title":"Doc"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EmbeddingRequest built = request(c.options);
    EXPECT_EQ(built.url, std::string("http://h/v1beta/models/text-embedding-004") + c.url_method);
    EXPECT_EQ(json::write(built.body), compact(c.body));
  }
}

// A known key with a wrong type stops the call, while an unknown key only warns and is not sent.
// The dimension has to be a whole number that is not negative, so 256.5 and -1 fail just as a
// wrong JSON type does.
TEST(GoogleEmbeddingRequest, RefusesWrongTypesAndWarnsUnknownKeys) {
  const char* refused[][2] = {
      {R"({"outputDimensionality":256.5})",
       "invalid type for `provider_options.google.outputDimensionality`"},
      {R"({"outputDimensionality":-1})",
       "invalid type for `provider_options.google.outputDimensionality`"},
      {R"({"taskType":3})", "invalid type for `provider_options.google.taskType`"},
      {R"({"title":["t"]})", "invalid type for `provider_options.google.title`"},
  };
  for (const auto& [google, error] : refused) {
    SCOPED_TRACE(google);
    // The fragment is a complete JSON object, set in as the value of "google"; the two closing
    // braces end provider_options and the options.
    core::Result<EmbeddingRequest> built = try_request(
        std::string(R"({"values":["a"],"provider_options":{"google":)") + google + "}}");
    // Has to be an ASSERT, since the lines after it read the error.
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().is(core::CoreErrorKind::InvalidArgument));
    EXPECT_NE(built.error().to_string().find(error), std::string::npos)
        << built.error().to_string();
  }
  EmbeddingRequest built = request(
      R"({"values":["a"],"provider_options":{"google":{"tittle":"x","taskType":"T"},"openai":{"x":1}}})");
  EXPECT_EQ(json::write(built.body),
            compact(R"({"model":"models/text-embedding-004","content":{"parts":[{"text":"a"}]},
                        "taskType":"T"})"));
  // Exactly one warning: the options under "openai" belong to another provider and are passed over
  // in silence.
  ASSERT_EQ(built.warnings.size(), 1u);
  const std::string text = testing::warnings_text(built.warnings);
  EXPECT_NE(text.find("`provider_options.google.tittle`"), std::string::npos) << text;
  // This looks for the suggested key. The misspelt "tittle`" does not contain "title`", so the
  // check above cannot satisfy this one by accident.
  EXPECT_NE(text.find("title`"), std::string::npos) << text;
}

// Guards against splitting: the builder puts all 101 texts in one body and leaves any limit on
// batch size to others.
TEST(GoogleEmbeddingRequest, HundredAndOneTextsGoInOneBatch) {
  std::string opts = R"({"values":[)";
  // The first text goes in without a comma, the other 100 with one before them.
  for (int i = 0; i < 101; ++i)
    opts += (i ? ",\"t\"" : "\"t\"");
  EmbeddingRequest built = request(opts + "]}");
  EXPECT_EQ(built.body.find("requests")->as_array().size(), 101u);
}

TEST(GoogleEmbeddingReply, Vectors) {
  using Rows = std::vector<std::vector<float>>;
  // The reader is told how many inputs were sent, so it can compare the reply's count, and the
  // provider id, which opens its error messages.
  const adapter::EmbeddingInputs one{kGoogleProviderId, 1};
  // The flag true selects the single "embedding" object. Whole and negative numbers are accepted
  // beside fractions, and 0.1 has to arrive as exactly the float 0.1f.
  EXPECT_EQ(read_embeddings(parse(R"({"embedding":{"values":[0.1,1,-2]}})"), true, one),
            (Rows{{0.1f, 1.0f, -2.0f}}));
  // An empty "values" list is a vector of length zero and keeps its place, unlike a missing
  // "values", which is refused below.
  EXPECT_EQ(
      read_embeddings(parse(R"({"embeddings":[{"values":[1]},{"values":[]},{"values":[2,3]}]})"),
                      false, {kGoogleProviderId, 3}),
      (Rows{{1.0f}, {}, {2.0f, 3.0f}}));
  // With no inputs a reply without "embeddings" is complete, as zero vectors were asked for.
  EXPECT_EQ(read_embeddings(parse("{}"), false, {kGoogleProviderId, 0}), Rows{});
  // Refusals name the first problem by an index counted from 0: in the second batch row three
  // embeddings match three inputs, yet the middle one has no vector, so the text says embedding 1.
  // One bad element spoils the whole reply, even if the other vectors are fine.
  const struct {
    std::string_view reply;
    bool single;
    std::size_t inputs;
    std::string_view refusal;
  } refused[] = {
      {"{}", true, 1, "google.generative-ai returned 0 embeddings for 1 input"},
      {R"({"embedding":{}})", true, 1,
       "google.generative-ai returned 1 embedding for 1 input, no vector in embedding 0"},
      {R"({"embeddings":[{"values":[1]},{},{"values":[2,3]}]})", false, 3,
       "google.generative-ai returned 3 embeddings for 3 inputs, no vector in embedding 1"},
      {R"({"embeddings":[{"values":[1]}]})", false, 2,
       "google.generative-ai returned 1 embedding for 2 inputs"},
      {"{}", false, 2, "google.generative-ai returned 0 embeddings for 2 inputs"},
      {R"({"embedding":{"values":[0.1,1,"x",-2]}})", true, 1,
       "google.generative-ai returned a vector that is not a list of numbers for input 0"},
      {R"({"embeddings":[{"values":[1]},{"values":[[2,3]]}]})", false, 2,
       "google.generative-ai returned a vector that is not a list of numbers for input 1"},
  };
  for (const auto& c : refused) {
    auto result = read_embeddings(parse(c.reply), c.single, {kGoogleProviderId, c.inputs});
    ASSERT_FALSE(result) << c.reply;
    EXPECT_EQ(*result.error().text(), c.refusal);
  }
}

}  // namespace
}  // namespace qelvo::providers::google::detail
