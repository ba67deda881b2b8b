#include "providers/google/wire.hpp"

#include <gtest/gtest.h>

#include "google_fixture.hpp"

namespace qelvo::providers::google {
namespace {

using testing::parse;

std::string failure(std::string_view body) {
  auto reply = read_generate_content_response(body);
  return reply ? "ok" : reply.error().to_string();
}

std::string chunk_failure(std::string_view text) {
  auto chunk = read_stream_chunk(parse(text));
  return chunk ? "ok" : chunk.error().to_string();
}

TEST(GoogleWire, ReplyReadsEveryRecord) {
  auto reply = read_generate_content_response(R"({"responseId":"r1","modelVersion":"v",
      "unknown":{"nested":[1,{"x":2}]},"promptFeedback":{"blockReason":"SAFETY"},
      "candidates":[{"content":{"parts":[{"text":"a"},"s",3,null],"role":"model"},
        "finishReason":"STOP","finishMessage":"m","safetyRatings":[null,{"r":1}],
        "groundingMetadata":null,"urlContextMetadata":{"u":1},"index":-1,"other":true},
        [null,"MAX_TOKENS"]],
      "usageMetadata":{"promptTokenCount":4294967295,"thoughtsTokenCount":0,"trafficType":"t",
        "promptTokensDetails":[{"modality":"TEXT"},{"tokenCount":3}],"candidatesTokensDetails":[]}}
      )"
                                              "\n");
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  EXPECT_EQ(reply->responseId, "r1");
  EXPECT_EQ(reply->modelVersion, "v");
  ASSERT_EQ(reply->candidates.size(), 2u);
  const Candidate& first = reply->candidates[0];
  ASSERT_TRUE(first.content && first.content->parts);
  EXPECT_EQ(first.content->parts->size(), 4u);
  EXPECT_TRUE((*first.content->parts)[3].is_null());
  EXPECT_EQ(first.safetyRatings->size(), 2u);
  EXPECT_FALSE(first.groundingMetadata);
  EXPECT_EQ(first.index, -1);
  EXPECT_FALSE(reply->candidates[1].content);
  EXPECT_EQ(reply->candidates[1].finishReason, "MAX_TOKENS");
  EXPECT_EQ(json::write(serialize_google_usage_metadata(*reply->usageMetadata)),
            R"({"promptTokenCount":4294967295,"candidatesTokenCount":null,"totalTokenCount":null,)"
            R"("cachedContentTokenCount":null,"thoughtsTokenCount":0,"trafficType":"t",)"
            R"("serviceTier":null,"promptTokensDetails":[{"modality":"TEXT","tokenCount":null},)"
            R"({"modality":null,"tokenCount":3}],"candidatesTokensDetails":[]})");
}

TEST(GoogleWire, EmptyFormsAndCandidateLists) {
  for (const char* empty : {"{}", "[]", " {} \r\n"}) {
    auto reply = read_generate_content_response(empty);
    ASSERT_TRUE(reply.has_value()) << empty;
    EXPECT_TRUE(reply->candidates.empty());
    auto chunk = read_stream_chunk(parse(empty));
    ASSERT_TRUE(chunk.has_value()) << empty;
    EXPECT_FALSE(chunk->candidates);
  }
  auto chunk =
      read_stream_chunk(parse(R"({"candidates":null,"responseid":"x","response_id":"y"})"));
  ASSERT_TRUE(chunk.has_value());
  EXPECT_FALSE(chunk->candidates);
  EXPECT_FALSE(chunk->responseId);
  chunk = read_stream_chunk(parse(R"({"candidates":[]})"));
  ASSERT_TRUE(chunk && chunk->candidates);
  EXPECT_TRUE(chunk->candidates->empty());
}

TEST(GoogleWire, Failures) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"candidates":null})", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"candidates":[null]})",
       "invalid type: null, expected struct Candidate at line 1 column 19"},
      {R"("text")",
       "invalid type: string \"text\", expected struct GenerateContentResponse at line 1 column 6"},
      {R"({"responseId":"a","responseId":"b"})",
       "duplicate field `responseId` at line 1 column 30"},
      {R"({"candidates":[{"content":{"parts":[],"parts":[]}}]})",
       "duplicate field `parts` at line 1 column 45"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"candidates":[{"index":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 34"},
      {R"({"candidates":[{"index":1.0}]})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 27"},
      {R"({"candidates":[{"index":"1"}]})",
       "invalid type: string \"1\", expected i32 at line 1 column 27"},
      {R"({"candidates":[[null,null,null,null,null,null,null,null]]})",
       "trailing characters at line 1 column 52"},
      {R"({"usageMetadata":"x"})",
       "invalid type: string \"x\", expected struct GoogleUsageMetadata at line 1 column 20"},
      {R"({"usageMetadata":{"promptTokenCount":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
      {R"({"usageMetadata":{"promptTokenCount":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 39"},
      {R"({"usageMetadata":{"promptTokensDetails":[null]}})",
       "invalid type: null, expected struct TokenDetail at line 1 column 45"},
      {R"({"usageMetadata":{"promptTokensDetails":[{"tokenCount":1,"tokenCount":2}]}})",
       "duplicate field `tokenCount` at line 1 column 69"},
      {R"({"candidates":[{"content":[[],"r",1]}]})", "trailing characters at line 1 column 35"},
      {R"({"candidates":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 17"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(c.body), c.error) << c.body;

  EXPECT_EQ(
      read_generate_content_response(std::string(128, '[') + std::string(128, ']')).error().message,
      "recursion limit exceeded");
  // On the value path a repeated key cannot occur and failures carry no position.
  EXPECT_EQ(chunk_failure(R"({"responseId":"a","responseId":"b"})"), "ok");
  EXPECT_EQ(chunk_failure("5"), "invalid type: integer `5`, expected struct StreamChunk");
  EXPECT_EQ(chunk_failure(R"({"candidates":{}})"), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace qelvo::providers::google
