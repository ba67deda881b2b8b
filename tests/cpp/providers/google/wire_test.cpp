#include "providers/google/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "google_fixture.hpp"
#include "testing/damaged_texts.hpp"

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
            R"({"modality":null,"tokenCount":3}],"candidatesTokensDetails":[],)"
            R"("toolUsePromptTokenCount":null})");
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
      {R"({"candidates":[[null,null,null,null,null,null,null,null,null,null]]})",
       "trailing characters at line 1 column 62"},
      {R"({"candidates":[{"avgLogprobs":"-0.5"}]})",
       "invalid type: string \"-0.5\", expected f64 at line 1 column 36"},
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

// The stream handler's full read of a chunk: the parse, then the records.
std::optional<StreamChunk> read_chunk_fully(std::string_view text) {
  json::Expected<json::Value> value = json::parse(text);
  if (!value) return std::nullopt;
  json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(*value));
  if (!chunk) return std::nullopt;
  return std::move(*chunk);
}

// Escapes, white space and a key spelt with an escape.
constexpr std::string_view kEscapedChunk =
    " {\"candidates\" : [ { \"content\" : { \"parts\" : [ { \"te\\u0078t\" : "
    "\"a \\\"q\\\"\\n\\u00e9\\ud83d\\ude00 \\/ \xc3\xa9\" } ] } } ] }\r\n";

constexpr std::string_view kPlainChunks[] = {
    // As the Gemini API streams text: every chunk repeats the usage so far and the ids.
    R"({"candidates":[{"content":{"parts":[{"text":" word"}],"role":"model"},"index":0}],)"
    R"("usageMetadata":{"promptTokenCount":812,"candidatesTokenCount":431,"totalTokenCount":1243,)"
    R"("promptTokensDetails":[{"modality":"TEXT","tokenCount":812}]},)"
    R"("modelVersion":"gemini-2.5-flash","responseId":"kR9ZaO2tLZ2p1MkP8vq3yAQ"})",
    // Thoughts, their signature, and an empty text that only carries one.
    R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true,"thoughtSignature":"CtwB"},)"
    R"({"text":"","thoughtSignature":"s2"},{"text":"a","thought":false}],"role":"model"},"index":0}],)"
    R"("usageMetadata":{"promptTokenCount":5,"thoughtsTokenCount":40,"totalTokenCount":45}})",
    // The last chunk: the finish reason, no text.
    R"({"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP",)"
    R"("finishMessage":"done","index":0}],"usageMetadata":{"promptTokenCount":1,)"
    R"("candidatesTokensDetails":[],"serviceTier":"standard"},"modelVersion":"m"})",
    // Usage only, and chunks without any candidate.
    R"({"usageMetadata":{"promptTokenCount":3,"totalTokenCount":99,"trafficType":"ON_DEMAND",)"
    R"("toolUsePromptTokenCount":96}})",
    R"({"candidates":[],"responseId":"r"})",
    "{}",
    kEscapedChunk,
    // Null reads as absent everywhere, and unknown scalars are passed over at every level.
    R"({"responseId":null,"candidates":null,"usageMetadata":null,"promptFeedback":null,)"
    R"("modelVersion":null,"createTime":"2026-12-16T08:00:00Z","note":"x","note":1e3})",
    R"({"candidates":[{"content":null,"finishReason":null,"finishMessage":null,"index":null,)"
    R"("safetyRatings":null,"groundingMetadata":null,"urlContextMetadata":null,"avgLogprobs":null,)"
    R"("logprobsResult":null,"tokenCount":4},)"
    R"({"content":{"parts":null,"role":null,"x":true}},{"content":{"parts":[{},{"text":null,)"
    R"("functionCall":null,"y":"z"}]}}],"usageMetadata":{"promptTokensDetails":null,)"
    R"("promptTokensDetails2":false,"candidatesTokensDetails":[{"modality":null,"tokenCount":null,)"
    R"("w":0}]}})",
    // The records' limits.
    R"({"candidates":[{"index":2147483647}],"usageMetadata":{"promptTokenCount":4294967295,)"
    R"("candidatesTokenCount":0,"cachedContentTokenCount":7}})",
};

// Chunks the plain reader leaves to the full one (which reads or refuses them).
constexpr std::string_view kOtherChunks[] = {
    // A chunk without candidates still carries the prompt feedback to the Finish.
    R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":4}})",
    R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}}]}}]})",
    R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":"AA"}}]}}]})",
    R"({"candidates":[{"content":{"parts":[{"text":"a","n":1}]}}]})",
    R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})",
    R"({"candidates":[{"content":{"parts":["s",null]}}]})",
    R"({"candidates":[{"finishReason":"STOP","safetyRatings":[{"category":"x"}]}]})",
    R"({"candidates":[{"groundingMetadata":{"groundingChunks":[]}}]})",
    R"({"candidates":[{"urlContextMetadata":{}}]})",
    R"({"candidates":[{"citationMetadata":{"citations":[]}}]})",
    // Log-probabilities, a number and an object, are read the full way.
    R"({"candidates":[{"avgLogprobs":-0.5}]})",
    R"({"candidates":[{"logprobsResult":{"chosenCandidates":[]}}]})",
    R"({"candidates":[{"index":-1}]})",
    R"({"candidates":[{"index":1.0}]})",
    R"({"candidates":[{"index":2147483648}]})",
    R"({"candidates":[{"index":"1"}]})",
    R"({"candidates":[{"index":0,"index":1}]})",
    R"({"candidates":[null]})",
    R"({"candidates":{}})",
    R"({"usageMetadata":{"promptTokenCount":4294967296}})",
    R"({"usageMetadata":{"promptTokenCount":-1}})",
    R"({"usageMetadata":{"totalTokenCount":1,"totalTokenCount":2}})",
    R"({"usageMetadata":{"promptTokensDetails":[null]}})",
    R"({"usageMetadata":{"cacheTokensDetails":[{"modality":"TEXT","tokenCount":1}]}})",
    R"({"usageMetadata":"x"})",
    R"({"responseId":"a","responseId":"b"})",
    R"({"responseId":1})",
    R"({"candidates":[{"content":{"parts":[{"text":"\ud800"}]}}]})",
    R"({"x":[]})",
    R"(["r"])",
    "{} x",
    "",
};

TEST(GoogleWire, CommonChunksReadStraightFromTextAsTheFullReaderReadsThem) {
  for (std::string_view text : kPlainChunks) {
    std::optional<StreamChunk> plain = read_plain_stream_chunk(text);
    ASSERT_TRUE(plain) << text;
    EXPECT_TRUE(plain == read_chunk_fully(text)) << text;
  }
  for (std::string_view text : kOtherChunks)
    EXPECT_FALSE(read_plain_stream_chunk(text)) << text;

  // What the tables stand on: the decoded text and the free parts.
  std::optional<StreamChunk> escaped = read_plain_stream_chunk(kEscapedChunk);
  ASSERT_TRUE(escaped && escaped->candidates);
  EXPECT_EQ(json::write(json::Value(json::Array(*escaped->candidates->front().content->parts))),
            "[{\"text\":\"a \\\"q\\\"\\n\xc3\xa9\xf0\x9f\x98\x80 / \xc3\xa9\"}]");
}

// Wherever the plain reader gives a chunk, even of a damaged text, the full reader gives the
// same one.
TEST(GoogleWire, ThePlainChunkReaderNeverReadsOtherwiseThanTheFullOne) {
  std::size_t read_plainly = 0;
  for (std::string_view base : kPlainChunks)
    qelvo::testing::for_each_damaged_text(base, [&](const std::string& text) {
      std::optional<StreamChunk> plain = read_plain_stream_chunk(text);
      if (!plain) return;
      ++read_plainly;
      EXPECT_TRUE(plain == read_chunk_fully(text)) << text;
    });
  EXPECT_GT(read_plainly, 1000u) << "the damaged texts should not all go the full way";
}

// The plain reader finds the end of a string sixteen bytes at a time, and near the end of the text
// from its last sixteen: strings of every length up to past two such blocks, standing at every
// distance from the end, with a byte it must not take as plain text (or none) at every place,
// read as the full reader reads them, as an id, a member name and a part's text.
TEST(GoogleWire, StringsOfEveryLengthAndPlaceReadAsTheFullReaderReadsThem) {
  const std::string_view forms[][2] = {
      {R"({"responseId":")", R"("})"},
      {R"({"candidates":[],")", R"(":1})"},
      {R"({"candidates":[{"content":{"parts":[{"text":")", R"("}]}}]})"},
  };
  std::size_t read_plainly = 0, given_up = 0;
  for (const auto& form : forms)
    for (std::size_t length = 0; length <= 36; ++length)
      for (std::size_t at = 0; at <= length; ++at)
        for (std::string_view odd :
             {"\"", "\\\"", "\\n", "\\u00e9", "\x01", "\x7f", "\xc3\xa9", "\xc3", "\xed\xa0\x80"}) {
          std::string inner(length, 'a');
          if (at < length) inner.replace(at, 1, odd);
          for (std::size_t pad : {0, 1, 7, 15, 16, 17}) {
            const std::string text =
                std::string(form[0]) + inner + std::string(form[1]) + std::string(pad, ' ');
            std::optional<StreamChunk> plain = read_plain_stream_chunk(text);
            if (!plain) {
              ++given_up;
              continue;
            }
            ++read_plainly;
            EXPECT_TRUE(plain == read_chunk_fully(text)) << text;
          }
        }
  EXPECT_GT(read_plainly, 10000u);
  EXPECT_GT(given_up, 1000u);
}

// The decoder reads every event into one storage: nothing of an earlier event, read whole or
// given up on halfway, shows in a later one.
TEST(GoogleWire, ReusedPlainStorageReadsEachChunkAsAFreshRead) {
  PlainChunk storage;
  auto read_into_storage = [&](std::string_view text) {
    if (!read_plain_chunk(text, storage)) return;
    EXPECT_TRUE(to_stream_chunk(storage) == read_chunk_fully(text)) << text;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (std::string_view first : kPlainChunks)
      for (std::string_view second : kPlainChunks) {
        read_into_storage(first);
        ASSERT_TRUE(read_plain_chunk(second, storage)) << second;
        EXPECT_TRUE(to_stream_chunk(storage) == read_chunk_fully(second))
            << first << "\nthen " << second;
      }
    // Damaged texts in between, most of them given up on part way through.
    for (std::string_view base : kPlainChunks)
      qelvo::testing::for_each_damaged_text(base, read_into_storage);
  }
}

}  // namespace
}  // namespace qelvo::providers::google
