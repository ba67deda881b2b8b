// The Cohere embed and rerank bodies and the reading of their replies.

#include "providers/cohere/detail/embed_request.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "testing/json_text.hpp"

namespace qelvo::providers::cohere::detail {
namespace {

using qelvo::testing::compact;
using qelvo::testing::parse;

// Checks both directions of the embed and rerank calls. Option text goes through the core option
// readers into embed_body or rerank_body, which give a JSON body with warnings, or an
// InvalidArgument error. Reply text is parsed and goes through read_embed_reply or
// read_rerank_reply, which give typed values or an InvalidResponseData error. Bodies are compared
// as written text, with the longer expected ones passed through compact so that they can be laid
// out over several lines. The tests share no state and can run in any order.
TEST(CohereEmbedBody, OptionsAndDefaults) {
  struct Case {
    const char* options;
    const char* body;
  };
  // With no options, `input_type` falls back to `search_query`, while `truncate` and
  // `output_dimension` are left out rather than sent as null. The second case shows camelCase
  // options becoming snake_case members, and an empty list still sent as `texts`.
  const Case cases[] = {
      {R"({"values":["a","b"]})",
       R"({"model":"embed-v4","embedding_types":["float"],"texts":["a","b"],
           "input_type":"search_query"})"},
      {R"({"values":[],"provider_options":{"cohere":{"inputType":"search_document",
           "truncate":"END","outputDimension":512}}})",
       R"({"model":"embed-v4","embedding_types":["float"],"texts":[],
           "input_type":"search_document","truncate":"END","output_dimension":512})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto options = core::read_embedding_call_options(c.options);
    ASSERT_TRUE(options.has_value());
    core::Result<EmbedBody> built = embed_body("embed-v4", *options);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(json::write(built->body), compact(c.body));
    EXPECT_TRUE(built->warnings.empty());
  }
}

TEST(CohereEmbedBody, WrongTypesAreRefusedAndUnknownKeysWarned) {
  // Each `error` is a fragment to be found in the full message. 512.0 is refused although it is a
  // whole number, because it is written as a float; -1 is an integer but below the range.
  const struct {
    const char* cohere;
    const char* error;
  } refused[] = {
      {R"({"inputType":1})", "`provider_options.cohere.inputType`: integer `1`, expected a string"},
      {R"({"outputDimension":512.0})", "`provider_options.cohere.outputDimension`"},
      {R"({"outputDimension":-1})", "expected a non-negative integer"},
      {R"({"truncate":2})", "`provider_options.cohere.truncate`"},
      // A member that is no object is refused with all it held.
      {R"("x")", "`provider_options.cohere`: string \"x\", expected an object"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.cohere);
    // The fragment is spliced in as raw JSON, which lets the last case put a string where the
    // object belongs. The added `}}` closes `provider_options` and the outer object.
    auto options = core::read_embedding_call_options(
        std::string(R"({"values":["a"],"provider_options":{"cohere":)") + c.cohere + "}}");
    // The common reader accepts even wrongly typed provider options; it is embed_body that refuses
    // them.
    ASSERT_TRUE(options.has_value());
    core::Result<EmbedBody> built = embed_body("m", *options);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().tag(), core::CoreErrorKind::InvalidArgument);
    EXPECT_NE(built.error().to_string().find(c.error), std::string::npos) << built.error();
  }
  auto options = core::read_embedding_call_options(
      R"({"values":["a"],"provider_options":{"cohere":{"inputTyp":"search_document"},
          "google":{"taskType":"x"}}})");
  core::Result<EmbedBody> built = embed_body("m", *options);
  ASSERT_TRUE(built);
  // Exactly one: the misspelt key is reported, while the options under `google` are passed over in
  // silence.
  ASSERT_EQ(built->warnings.size(), 1u);
  const std::string warning = json::to_text(built->warnings);
  EXPECT_NE(warning.find("`provider_options.cohere.inputTyp`"), std::string::npos) << warning;
  // The warning has to suggest the right key. The misspelt `inputTyp` lacks the final `e`, so its
  // own mention cannot satisfy this search.
  EXPECT_NE(warning.find("inputType`?"), std::string::npos) << warning;
}

TEST(CohereEmbedReply, RowsAndTokens) {
  using Rows = std::vector<std::vector<float>>;
  // The second argument is the number of texts sent, which the number of rows must match. An empty
  // row still counts as a vector.
  core::Result<EmbedReply> reply = read_embed_reply(
      parse(R"({"embeddings":{"float":[[0.1,2],[]]},"meta":{"billed_units":{"input_tokens":7}}})"),
      2);
  ASSERT_TRUE(reply) << reply.error();
  // Exact comparison works because 0.1 is narrowed to the same float as the literal 0.1f. The
  // integer 2 is taken as 2.0f.
  EXPECT_EQ(reply->embeddings, (Rows{{0.1f, 2.0f}, {}}));
  EXPECT_EQ(reply->tokens, 7u);
  // No usage: 0 tokens, and no error.
  reply = read_embed_reply(parse(R"({"embeddings":{"float":[]},"meta":{"billed_units":{}}})"), 0);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->tokens, 0u);
  // Rows that cannot be paired with the texts one to one.
  const struct {
    // A bare array under `embeddings` has no `float` list and counts as 0 rows. Positions in the
    // messages start at 0, so `embedding 1` and `input 1` both mean the second row.
    std::string_view reply;
    std::size_t texts;
    std::string_view refusal;
  } refused[] = {
      {R"({"embeddings":[[1,2]]})", 1, "cohere returned 0 float embeddings for 1 input"},
      {R"({"embeddings":{"float":[[1],"row"]}})", 2,
       "cohere returned 2 float embeddings for 2 inputs, no vector in embedding 1"},
      {R"({"embeddings":{"float":[[1],[2]]}})", 3,
       "cohere returned 2 float embeddings for 3 inputs"},
      {R"({"embeddings":{"float":[[1],[2,"x"]]}})", 2,
       "cohere returned a float vector that is not a list of numbers for input 1"},
  };
  for (const auto& c : refused) {
    reply = read_embed_reply(parse(c.reply), c.texts);
    ASSERT_FALSE(reply) << c.reply;
    EXPECT_EQ(reply.error().tag(), core::CoreErrorKind::InvalidResponseData);
    // The whole message is compared, including the singular `1 input` against `2 inputs`.
    EXPECT_EQ(*reply.error().text(), c.refusal);
  }
}

// Reads rerank options and reports unreadable text to the running test. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value, and hands back default options so that
// the caller still gets an object.
core::RerankingCallOptions rerank_options(std::string_view json) {
  auto options = core::read_reranking_call_options(json);
  EXPECT_TRUE(options.has_value()) << json;
  return options ? std::move(*options) : core::RerankingCallOptions{};
}

TEST(CohereRerankBody, TextDocumentsAndOptions) {
  core::Result<RerankBody> built = rerank_body(
      "rerank-v3.5", rerank_options(R"({"documents":{"Text":{"values":["a","b"]}},"query":"q"})"));
  ASSERT_TRUE(built);
  // `top_n` is sent as null when not given, unlike the Cohere options, which are left out of the
  // body.
  EXPECT_EQ(json::write(built->body),
            compact(R"({"model":"rerank-v3.5","query":"q","documents":["a","b"],"top_n":null})"));
  EXPECT_TRUE(built->warnings.empty());

  built = rerank_body("m", rerank_options(R"({"documents":{"Text":{"values":[]}},"query":"q",
      "top_n":3,"provider_options":{"cohere":{"maxTokensPerDoc":512,"priority":1}}})"));
  ASSERT_TRUE(built);
  EXPECT_EQ(json::write(built->body),
            compact(R"({"model":"m","query":"q","documents":[],"top_n":3,"max_tokens_per_doc":512,
                        "priority":1})"));

  // A float and a numeric string are both refused; neither is converted to the integer it spells.
  for (const char* cohere : {R"({"maxTokensPerDoc":512.0})", R"({"priority":"1"})"}) {
    built = rerank_body("m", rerank_options(std::string(R"({"documents":{"Text":{"values":[]}},
        "query":"q","provider_options":{"cohere":)") +
                                            cohere + "}}"));
    ASSERT_FALSE(built) << cohere;
    EXPECT_EQ(built.error().tag(), core::CoreErrorKind::InvalidArgument);
  }

  built = rerank_body("m", rerank_options(R"({"documents":{"Text":{"values":[]}},"query":"q",
      "provider_options":{"cohere":{"maxTokensPerDocs":5}}})"));
  ASSERT_TRUE(built);
  // The misspelt option is kept out of the body, and the call still goes ahead with a warning.
  EXPECT_EQ(json::write(built->body),
            compact(R"({"model":"m","query":"q","documents":[],"top_n":null})"));
  ASSERT_EQ(built->warnings.size(), 1u);
  // The backtick right after `Doc` matters: the misspelt key has an `s` there, so only the
  // suggested name can match.
  EXPECT_NE(json::to_text(built->warnings).find("maxTokensPerDoc`?"), std::string::npos);
}

TEST(CohereRerankBody, ObjectDocumentsBecomeTheirJsonText) {
  const core::Warning warning = core::Warning::compatibility(
      "object documents", "Object documents are converted to strings.");
  core::Result<RerankBody> built = rerank_body("m", rerank_options(R"({"query":"q","documents":
      {"Object":{"values":[{"n": 1, "s": "x"},"str",2.5,null]}}})"));
  ASSERT_TRUE(built);
  // Each value becomes a string holding its own JSON text. The object loses its spaces, and
  // `"str"` keeps its quotes as part of the string, so it stays distinct from a text document.
  EXPECT_EQ(json::write(*built->body.find("documents")),
            R"(["{\"n\":1,\"s\":\"x\"}","\"str\"","2.5","null"])");
  // One warning for the whole call, not one for each of the four values.
  EXPECT_EQ(built->warnings, std::vector<core::Warning>{warning});

  built = rerank_body("m", rerank_options(R"({"query":"q","documents":{"Object":{"values":[]}}})"));
  ASSERT_TRUE(built);
  // The warning depends on the kind of documents, not on their number, so an empty list gives it
  // too.
  EXPECT_EQ(built->warnings, std::vector<core::Warning>{warning});
}

TEST(CohereRerankReply, TypedReading) {
  auto reply = read_rerank_reply(parse(R"({"id":"r1","results":[{"index":2,"relevance_score":0.5},
                                     {"index":0,"relevance_score":1,"extra":true}]})"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->id, "r1");
  ASSERT_EQ(reply->results.size(), 2u);
  // Results keep the order of the reply, here 2 before 0, and are not sorted by index.
  EXPECT_EQ(reply->results[0].index, 2u);
  // An integer score is accepted as a double, and the unknown member `extra` is ignored.
  EXPECT_EQ(reply->results[1].relevance_score, 1.0);
  EXPECT_FALSE(read_rerank_reply(parse(R"({"id":null,"results":[]})"))->id);

  struct Case {
    const char* body;
    const char* message;
  };
  // Integers outside the unsigned 32-bit range, -1 and 4294967296, are an `invalid value`, whereas
  // 1.5 is an `invalid type`. `results` and `relevance_score` are required; `id` may be absent or
  // null, but not a number.
  const Case failures[] = {
      {"{}", "missing field `results`"},
      {R"({"results":[{"index":-1,"relevance_score":0}]})", "invalid value"},
      {R"({"results":[{"index":1.5,"relevance_score":0}]})", "invalid type"},
      {R"({"results":[{"index":4294967296,"relevance_score":0}]})", "invalid value"},
      {R"({"results":[{"index":1,"relevance_score":"high"}]})", "invalid type"},
      {R"({"results":[{"index":1}]})", "missing field `relevance_score`"},
      {R"({"id":3,"results":[]})", "invalid type"},
  };
  for (const Case& c : failures) {
    auto failed = read_rerank_reply(parse(c.body));
    ASSERT_FALSE(failed.has_value()) << c.body;
    EXPECT_EQ(failed.error().tag(), core::CoreErrorKind::InvalidResponseData) << c.body;
    EXPECT_NE(failed.error().to_string().find(c.message), std::string::npos)
        << c.body << ": " << failed.error().to_string();
  }
}

}  // namespace
}  // namespace qelvo::providers::cohere::detail
