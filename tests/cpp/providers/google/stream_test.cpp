// The Gemini and Vertex stream handler fed scripted chunks: which parts come out, in which order.

#include "providers/google/stream.hpp"
#include "providers/google/vertex_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/types/stream_part.hpp"
#include "testing/damaged_texts.hpp"
#include "testing/part_label.hpp"

namespace qelvo::providers::google {
namespace {

using Labels = std::vector<std::string>;

// Picks the API whose rules a run follows. The policy is held by reference and not copied, so it
// must outlive the Flavour. A default Flavour means the Gemini API with no timestamp.
struct Flavour {
  const PartsPolicy& parts = kGeminiParts;
  std::optional<std::string> timestamp;
};

// The date is handed to the handler and comes out as the `timestamp` of the response metadata.
// Without a date no timestamp is passed.
Flavour vertex(std::optional<std::string> date = std::nullopt) {
  return Flavour{vertex::kVertexParts, std::move(date)};
}

// Short labels with the provider metadata: "TextDelta 0 Hel"; sources and tool calls, whose
// fields all matter, are shown as JSON, and errors by their kind.
std::string label(const core::StreamPart& part) {
  return qelvo::testing::part_label(part, {.source = qelvo::testing::PartLabelStyle::Source::Json,
                                           .tool_call_json = true,
                                           .provider_metadata = true,
                                           .error_text = false});
}

// `labels` and `parts` run in parallel: the label at an index describes the part at that index.
// `frames_read` counts the chunks handed over and leaves out the end of the body.
struct Fed {
  Labels labels;
  std::vector<core::StreamPart> parts;
  std::size_t frames_read = 0;
};

// Feeds the chunks one by one, then the end of the body, as the part stream does.
Fed run(std::vector<std::string> chunks, Flavour flavour = {}) {
  // A new handler for each run, so block numbers and call ids start from zero and runs can be
  // compared with one another.
  GoogleStreamHandler handler(flavour.parts, std::move(flavour.timestamp));
  adapter::PartEmitter out;
  Fed result;
  for (std::string& data : chunks) {
    // Checked before the chunk is counted. After a chunk that ends the stream, the later ones are
    // neither fed nor counted, which the failure tests see as `frames_read` of 2 out of 3.
    if (out.done()) break;
    ++result.frames_read;
    adapter::feed_item<http::SseEvent>(handler, http::SseEvent{std::nullopt, std::move(data)}, out);
  }
  // An empty item stands for the end of the body. It is what brings the Finish of a normal stream,
  // and it is skipped when an error has already ended the stream.
  if (!out.done()) adapter::feed_item<http::SseEvent>(handler, std::nullopt, out);
  while (!out.empty()) {
    core::StreamPart part = out.pop();
    // The label has to be made before the next line moves the part away.
    result.labels.push_back(label(part));
    result.parts.push_back(std::move(part));
  }
  return result;
}

// Expects the last part to be a Finish: `std::get` throws for another kind, and there must be at
// least one part. The reference points into `r`, so `r` has to outlive it.
const core::StreamPart::Finish& finish_of(const Fed& r) {
  return std::get<core::StreamPart::Finish>(r.parts.back());
}

// `parts` must be a whole JSON array. `extra` lands beside `content` inside the candidate, so it
// has to start with a comma: `,"finishReason":"STOP"` gives a candidate with both members.
std::string candidate(std::string parts, std::string extra = "") {
  return R"({"candidates":[{"content":{"parts":)" + parts + "}" + extra + "}]}";
}

// A closing chunk with a finish reason and no content.
constexpr const char* kStop = R"({"candidates":[{"finishReason":"STOP"}]})";

// Blocks are numbered in one sequence whatever their kind: text 0, reasoning 1, text 2. The end of
// a chunk does not close a block, so `d` joins `c` in block 2. A finish reason does, so `e` opens
// block 3. Two chunks carry a reason here, yet one Finish comes out, after the body has ended.
TEST(GoogleStream, TextAndThoughtBlocksShareOneCounter) {
  Fed r = run({candidate(R"([{"text":"a"},{"text":"b","thought":true,"thoughtSignature":"s"},
                             {"text":"c"}])"),
               candidate(R"([{"text":"d"}])", R"(,"finishReason":"STOP")"),
               candidate(R"([{"text":"e"}])"), kStop});
  EXPECT_EQ(r.labels, (Labels{"TextStart 0", "TextDelta 0 a", "TextEnd 0",
                              R"(ReasoningStart 1 {"google":{"thoughtSignature":"s"}})",
                              R"(ReasoningDelta 1 b {"google":{"thoughtSignature":"s"}})",
                              R"(ReasoningEnd 1 {"google":{"thoughtSignature":"s"}})",
                              "TextStart 2", "TextDelta 2 c", "TextDelta 2 d", "TextEnd 2",
                              "TextStart 3", "TextDelta 3 e", "TextEnd 3", "Finish stop STOP"}));
}

// Chunks give the same parts whether they are read plainly or parsed whole: a member object the
// plain reader does not know sends every chunk the full way.
TEST(GoogleStream, PlainAndParsedChunksGiveTheSameParts) {
  auto with_usage = [](std::string chunk) {
    // Inserts before the last character, which must therefore be the closing brace of the chunk.
    // The inserted text begins with a comma, so the object must already have a member.
    chunk.insert(chunk.size() - 1,
                 R"(,"usageMetadata":{"promptTokenCount":3,"totalTokenCount":9,)"
                 R"("promptTokensDetails":[{"modality":"TEXT","tokenCount":3}]})");
    return chunk;
  };
  // The chunks gather the edge cases of text parts. An empty text with a signature becomes an
  // empty delta of the open block, even a reasoning block when the part is not marked as a
  // thought. A null or absent text gives nothing, so `s9` never appears. The third chunk has usage
  // alone and gives no part of its own.
  const std::vector<std::string> chunks = {
      with_usage(
          R"({"responseId":"r","modelVersion":"v","candidates":[{"content":{"parts":[)"
          R"({"text":"think","thought":true,"thoughtSignature":"s1"},{"text":"","thoughtSignature":"s2"},)"
          R"({"text":null,"note":"n"},{"thought":true,"thoughtSignature":"s9"}],)"
          R"("role":"model"},"index":0}]})"),
      with_usage(candidate(R"([{"text":"A \"\u00e9\"\n"},{"text":"","thoughtSignature":"s3"}])")),
      R"({"usageMetadata":{"candidatesTokenCount":6}})",
      candidate(R"([{"text":"b","thought":false,"note":null},{"text":"c","thought":true}])",
                R"(,"finishReason":"MAX_TOKENS","finishMessage":"m")")};
  std::vector<std::string> parsed;
  for (const std::string& c : chunks) {
    EXPECT_TRUE(read_plain_stream_chunk(c)) << c;
    // Cuts off the closing brace and puts it back after an extra member, so the chunk means the
    // same and just the way of reading it changes.
    parsed.push_back(c.substr(0, c.size() - 1) + R"(,"x":{}})");
  }
  // Compares the full JSON of the parts. The labels shorten a Finish to its reason and would hide
  // a difference in usage or metadata.
  auto parts = [](const Fed& fed) {
    std::vector<std::string> out;
    for (const core::StreamPart& part : fed.parts)
      out.push_back(core::stream_part_to_json(part));
    return out;
  };
  const Fed plain = run(chunks);
  // The expected labels are spelled out as well, since two paths that were wrong in the same way
  // would still agree. The end of reasoning block 0 carries `s2`, the latest signature, while the
  // end of text block 1 does not repeat `s3`.
  EXPECT_EQ(plain.labels,
            (Labels{R"({"ResponseMetadata":{"id":"r","timestamp":null,"model_id":"v"}})",
                    R"(ReasoningStart 0 {"google":{"thoughtSignature":"s1"}})",
                    R"(ReasoningDelta 0 think {"google":{"thoughtSignature":"s1"}})",
                    R"(ReasoningDelta 0  {"google":{"thoughtSignature":"s2"}})",
                    R"(ReasoningEnd 0 {"google":{"thoughtSignature":"s2"}})", "TextStart 1",
                    "TextDelta 1 A \"é\"\n", R"(TextDelta 1  {"google":{"thoughtSignature":"s3"}})",
                    "TextDelta 1 b", "TextEnd 1", "ReasoningStart 2", "ReasoningDelta 2 c",
                    "ReasoningEnd 2", "Finish length MAX_TOKENS"}));
  EXPECT_EQ(parts(plain), parts(run(parsed)));
}

// The kinds of chunk a real stream sends, spaced as the service writes them: the usual ones are
// read straight from their text, the others fall to the full parser, and either way every chunk
// gives the parts (and the Finish) it gives when every chunk is parsed whole, on both APIs.
TEST(GoogleStream, EveryKindOfChunkGivesTheSamePartsOnBothPaths) {
  // Holds the tail of a chunk, including the brace that closes it. `chunk` below writes the
  // opening brace and the candidates, so neither piece is valid JSON alone.
  constexpr std::string_view kUsage =
      R"("usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 2, )"
      R"("totalTokenCount": 11, "promptTokensDetails": [{"modality": "TEXT", "tokenCount": 9}]}, )"
      R"("modelVersion": "gemini-2.5-flash", "responseId": "kR9ZaO2tLZ2p1MkP8vq3yAQ"})";
  auto chunk = [&](std::string_view candidate) {
    return R"({"candidates": [)" + std::string(candidate) + "], " + std::string(kUsage);
  };
  // `tail` goes beside `content` in the candidate and needs its own leading comma, as `extra` does
  // in `candidate`.
  auto parts = [](std::string_view list, std::string_view tail = "") {
    return R"({"content": {"parts": )" + std::string(list) + R"(, "role": "model"}, "index": 0)" +
           std::string(tail) + "}";
  };
  struct Case {
    std::string text;
    // Checked against the reader itself. If a chunk moved to the other path, the comparison would
    // still pass, but both of its sides might then take the same path.
    bool plain;  // read straight from its text
  };
  // The list is one stream, so order matters: block numbers and call ids carry on from chunk to
  // chunk. The function call with its own id `c9` still uses up a number, which is why the
  // executed code after it is `call-2`. The code's result then takes the id of that call.
  const std::vector<Case> stream = {
      {chunk(parts(R"([{"text": "**Plan** the answer", "thought": true}])")), true},
      {chunk(parts(R"([{"text": "", "thought": true, "thoughtSignature": "CtwBAdHtim9tJ4"}])")),
       true},
      {chunk(parts(
           R"([{"text": "Die Stra\u00dfe \"A\" \u2014 caf\u00e9,\nzw\u00f6lf \ud83d\ude00"}])")),
       true},
      {chunk(parts(R"([{"text": "Gr\u00fc\u00dfe \u00e0 tous, \u4f60\u597d"}])")), true},
      {R"({"usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 5, "totalTokenCount": 14,)"
       R"( "cachedContentTokenCount": 4, "thoughtsTokenCount": 3, "trafficType": "ON_DEMAND"}})",
       true},
      {chunk(parts(R"([{"functionCall": {"name": "get_weather", "args": {"city": "Paris"}},)"
                   R"( "thoughtSignature": "sig"}])")),
       false},
      {chunk(parts(R"([{"functionCall": {"id": "c9", "name": "f", "args": {}}}])")), false},
      {chunk(parts(R"j([{"executableCode": {"language": "PYTHON", "code": "print(1)"}}])j")),
       false},
      {chunk(parts(R"([{"codeExecutionResult": {"outcome": "OUTCOME_OK", "output": "1\n"}}])")),
       false},
      {chunk(parts(R"([{"inlineData": {"mimeType": "image/png", "data": "iVBORw0KGgo="}}])")),
       false},
      {chunk(parts(R"([{"text": "more"}])",
                   R"(, "groundingMetadata": {"webSearchQueries": ["q"], "groundingChunks": [)"
                   R"({"web": {"uri": "https://example.com/a", "title": "A"}}]})")),
       false},
      {chunk(parts(R"([{"text": "x"}])", R"(, "citationMetadata": {"citationSources": []})")),
       false},
      {chunk(
           R"({"content": {"role": "model"}, "finishReason": "STOP", "index": 0,)"
           R"( "safetyRatings": [{"category": "HARM_CATEGORY_HARASSMENT", "probability": "NEGLIGIBLE"}]})"),
       false},
      {chunk(R"({"content": {}, "finishReason": "STOP", "index": 0})"), true},
  };
  // Kept as a stream of its own because it has no candidates: the block reason alone decides how
  // it finishes.
  const std::vector<std::string> blocked = {
      R"({"promptFeedback": {"blockReason": "PROHIBITED_CONTENT"}, )"
      R"("usageMetadata": {"promptTokenCount": 7, "totalTokenCount": 7}, "modelVersion": "m"})"};
  EXPECT_FALSE(read_plain_stream_chunk(blocked.front()));

  auto as_json = [](const Fed& fed) {
    std::vector<std::string> out;
    for (const core::StreamPart& part : fed.parts)
      out.push_back(core::stream_part_to_json(part));
    return out;
  };
  // Every chunk through the full parser: a member object the plain reader does not read.
  auto parsed = [](std::vector<std::string> chunks) {
    // Works on a copy of the list, so the same chunks can still be run unchanged on the other side
    // of the comparison.
    for (std::string& c : chunks)
      c.insert(c.size() - 1, R"(, "x": {})");
    return chunks;
  };
  std::vector<std::string> texts;
  for (const Case& c : stream) {
    EXPECT_EQ(read_plain_stream_chunk(c.text).has_value(), c.plain) << c.text;
    texts.push_back(c.text);
  }
  // Two flavours and two streams make four comparisons. The Vertex date is an arbitrary text,
  // since it only has to come out the same on both paths.
  for (const Flavour& flavour : {Flavour{}, vertex("d")}) {
    for (const std::vector<std::string>& chunks : {texts, blocked}) {
      EXPECT_EQ(as_json(run(chunks, flavour)), as_json(run(parsed(chunks), flavour)));
    }
  }
  // What the comparison stands on.
  EXPECT_EQ(
      run(texts).labels,
      (Labels{
          R"({"ResponseMetadata":{"id":"kR9ZaO2tLZ2p1MkP8vq3yAQ","timestamp":null,)"
          R"("model_id":"gemini-2.5-flash"}})",
          "ReasoningStart 0",
          "ReasoningDelta 0 **Plan** the answer",
          R"(ReasoningDelta 0  {"google":{"thoughtSignature":"CtwBAdHtim9tJ4"}})",
          R"(ReasoningEnd 0 {"google":{"thoughtSignature":"CtwBAdHtim9tJ4"}})",
          "TextStart 1",
          "TextDelta 1 Die Stra\xc3\x9f"
          "e \"A\" \xe2\x80\x94 caf\xc3\xa9,\nzw\xc3\xb6lf \xf0\x9f\x98\x80",
          "TextDelta 1 Gr\xc3\xbc\xc3\x9f"
          "e \xc3\xa0 tous, \xe4\xbd\xa0\xe5\xa5\xbd",
          "ToolInputStart call-0 get_weather",
          R"(ToolInputDelta call-0 {"city":"Paris"})",
          "ToolInputEnd call-0",
          R"({"ToolCall":{"tool_call_id":"call-0","tool_name":"get_weather","input":{"city":"Paris"},)"
          R"("thought_signature":"sig","provider_metadata":{"google":{"thoughtSignature":"sig"}}}})",
          "ToolInputStart c9 f",
          "ToolInputDelta c9 {}",
          "ToolInputEnd c9",
          R"({"ToolCall":{"tool_call_id":"c9","tool_name":"f","input":{}}})",
          R"({"ToolCall":{"tool_call_id":"call-2","tool_name":"code_execution","input":)"
          R"j({"language":"PYTHON","code":"print(1)"},"provider_executed":true}})j",
          R"({"ToolResult":{"tool_call_id":"call-2","tool_name":"code_execution","result":)"
          R"({"outcome":"OUTCOME_OK","output":"1\n"}}})",
          "TextEnd 1",
          R"({"File":{"data":{"Data":{"data":{"Base64":"iVBORw0KGgo="}}},"media_type":"image/png"}})",
          R"({"Source":{"id":"0","source_type":"url","url":"https://example.com/a","title":"A"}})",
          "TextStart 2",
          "TextDelta 2 more",
          "TextDelta 2 x",
          "TextEnd 2",
          "Finish tool-calls STOP"}));
  // The model version does not bring response metadata here, as the chunk has no response id. The
  // block reason is kept as the raw finish reason.
  EXPECT_EQ(run(blocked).labels, (Labels{"Finish content-filter PROHIBITED_CONTENT"}));
}

// A function call does not end the text around it: `b` is still a delta of block 0. A null call
// counts as a call with an empty name and empty input. The second call has its own id but uses up
// a number, so the third is `call-2`. An empty text gives a delta when it has a signature and
// nothing otherwise. The second response id brings no further metadata.
TEST(GoogleStream, FunctionCallsKeepTheTextBlockOpen) {
  Fed r = run({R"({"responseId":"r1","modelVersion":"m","candidates":[{"content":{"parts":[
                  {"text":"a"},{"functionCall":{"name":"f"}},{"text":"b"},
                  {"functionCall":{"id":"abc","name":"g","args":{"x":[1,2]}},"thoughtSignature":"t"},
                  {"functionCall":null},{"text":"","thoughtSignature":"s2"},{"text":""}]}}]})",
               R"({"responseId":"r2","candidates":[{"finishReason":"STOP"}],
                   "usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":4,"thoughtsTokenCount":1}})"});
  // The service reported `STOP`, but the unified reason is `tool-calls` because the answer holds
  // function calls. The raw reason stays beside it.
  EXPECT_EQ(
      r.labels,
      (Labels{
          R"({"ResponseMetadata":{"id":"r1","timestamp":null,"model_id":"m"}})", "TextStart 0",
          "TextDelta 0 a", "ToolInputStart call-0 f", "ToolInputDelta call-0 {}",
          "ToolInputEnd call-0",
          R"({"ToolCall":{"tool_call_id":"call-0","tool_name":"f","input":{}}})", "TextDelta 0 b",
          "ToolInputStart abc g", R"(ToolInputDelta abc {"x":[1,2]})", "ToolInputEnd abc",
          R"({"ToolCall":{"tool_call_id":"abc","tool_name":"g","input":{"x":[1,2]},)"
          R"("thought_signature":"t","provider_metadata":{"google":{"thoughtSignature":"t"}}}})",
          "ToolInputStart call-2 ", "ToolInputDelta call-2 {}", "ToolInputEnd call-2",
          R"({"ToolCall":{"tool_call_id":"call-2","tool_name":"","input":{}}})",
          R"(TextDelta 0  {"google":{"thoughtSignature":"s2"}})", "TextEnd 0",
          "Finish tool-calls STOP"}));
  // The reference reaches into `r`, which lives until the end of the test.
  const core::Usage& usage = finish_of(r).usage;
  EXPECT_EQ(usage.input_tokens.no_cache, 10u);
  // Thinking tokens come on top of the candidates' tokens: 4 + 1 = 5. The two shares are checked
  // separately below.
  EXPECT_EQ(usage.output_tokens.total, 5u);
  EXPECT_EQ(usage.output_tokens.text, 4u);
  EXPECT_EQ(usage.output_tokens.reasoning, 1u);
}

// Parts without substance give nothing: an empty code, an empty result and an empty function
// response. The skipped code uses up no number, so the next tool call is `call-1`. Responses with
// the id `own` use none either, so the one without an id gets `call-2`. An image without data
// gives no file but still closes the text block, and `after` opens block 1.
TEST(GoogleStream, CodeExecutionServerToolsAndFiles) {
  Fed r = run({candidate(R"([{"text":"t"},{"executableCode":{"code":"x=1"}},
      {"codeExecutionResult":{"outcome":"OK","output":"1"}},{"codeExecutionResult":{}},
      {"executableCode":{"code":""}},
      {"toolCall":{"toolType":"URL_CONTEXT","args":{"u":1}},"thoughtSignature":"s"},
      {"toolResponse":{"id":"own","toolType":"URL_CONTEXT","response":{"ok":true}}},
      {"toolResponse":{"id":"own"}},{"toolResponse":{}},
      {"inlineData":{"mimeType":"image/png"}},{"text":"after"},
      {"inlineData":{"mimeType":"image/png","data":"AAA"},"thoughtSignature":"f"},
      {"functionResponse":{}}])",
                         R"(,"finishReason":"STOP")")});
  // The finish reason stays `stop`: code and tools run by the service leave the caller no call to
  // answer, unlike the function calls in the test before.
  EXPECT_EQ(
      r.labels,
      (Labels{
          "TextStart 0", "TextDelta 0 t",
          R"({"ToolCall":{"tool_call_id":"call-0","tool_name":"code_execution","input":{"code":"x=1"},"provider_executed":true}})",
          R"({"ToolResult":{"tool_call_id":"call-0","tool_name":"code_execution","result":{"outcome":"OK","output":"1"}}})",
          R"({"ToolCall":{"tool_call_id":"call-1","tool_name":"server:URL_CONTEXT","input":{"u":1},)"
          R"("provider_executed":true,"thought_signature":"s",)"
          R"("provider_metadata":{"google":{"serverToolCallId":"call-1","serverToolType":"URL_CONTEXT","thoughtSignature":"s"}}}})",
          // A response names the call it answers by its own id.
          R"({"ToolResult":{"tool_call_id":"own","tool_name":"server:URL_CONTEXT","result":{"ok":true},)"
          R"("provider_metadata":{"google":{"serverToolCallId":"own","serverToolType":"URL_CONTEXT"}}}})",
          R"({"ToolResult":{"tool_call_id":"own","tool_name":"server:","result":{},)"
          R"("provider_metadata":{"google":{"serverToolCallId":"own","serverToolType":""}}}})",
          R"({"ToolResult":{"tool_call_id":"call-2","tool_name":"server:","result":{},)"
          R"("provider_metadata":{"google":{"serverToolCallId":"call-2","serverToolType":""}}}})",
          "TextEnd 0", "TextStart 1", "TextDelta 1 after", "TextEnd 1",
          R"({"File":{"data":{"Data":{"data":{"Base64":"AAA"}}},"media_type":"image/png",)"
          R"("provider_metadata":{"google":{"thoughtSignature":"f"}}}})",
          "Finish stop STOP"}));
}

// Only the first candidate is read, so the text `no` of the second never comes out. A repeated
// source uses up no number: after 0, 1 and 2 from the first event, the new one in the second event
// is 3.
TEST(GoogleStream, SourcesAsTheReplyGivesThemAndMetadataSlots) {
  // Every grounding chunk is a source, documents too; one that an earlier event gave is not
  // given again.
  Fed r = run({R"({"promptFeedback":{"p":1},"candidates":[{"groundingMetadata":{"groundingChunks":[
                  {"web":{"uri":"https://a","title":"A"}},{"retrievedContext":{"uri":"gs://doc"}},
                  {"web":{}}]}, "urlContextMetadata":{"u":1},
                  "logprobsResult":{"topCandidates":[{"candidates":[{"token":"a"}]}],
                    "chosenCandidates":[{"token":"a","logProbability":-0.5}],"logProbabilitySum":-0.5}},
                  {"content":{"parts":[{"text":"no"}]}}]})",
               R"({"candidates":[{"groundingMetadata":{"groundingChunks":[
                  {"web":{"uri":"https://a","title":"A"}},{"web":{"uri":"https://b"}}]},
                  "finishReason":"MAX_TOKENS","finishMessage":"fm","safetyRatings":[{"s":1}],
                  "avgLogprobs":-0.25,"logprobsResult":{"chosenCandidates":[{"token":"b"}],
                    "topCandidates":[{"candidates":[]}],"logProbabilitySum":-0.5}}]})"});
  EXPECT_EQ(r.labels,
            (Labels{R"({"Source":{"id":"0","source_type":"url","url":"https://a","title":"A"}})",
                    R"({"Source":{"id":"1","source_type":"document","url":null,)"
                    R"("title":"Unknown Document"}})",
                    R"({"Source":{"id":"2","source_type":"url","url":null,"title":null}})",
                    R"({"Source":{"id":"3","source_type":"url","url":"https://b","title":null}})",
                    "Finish length MAX_TOKENS"}));
  // Shows how metadata from several chunks is combined. `groundingMetadata` is the second chunk's
  // and replaces the first. `promptFeedback` and `urlContextMetadata` come from the first chunk,
  // because the second has none.
  EXPECT_EQ(
      json::write(*finish_of(r).provider_metadata),
      R"({"google":{"promptFeedback":{"p":1},"groundingMetadata":{"groundingChunks":[)"
      R"({"web":{"uri":"https://a","title":"A"}},{"web":{"uri":"https://b"}}]},)"
      R"("urlContextMetadata":{"u":1},)"
      R"("safetyRatings":[{"s":1}],"usageMetadata":null,"finishMessage":"fm","avgLogprobs":-0.25,)"
      // Each chunk's steps join those before; any other member is the latest chunk's.
      R"("logprobsResult":{"topCandidates":[{"candidates":[{"token":"a"}]},{"candidates":[]}],)"
      R"("chosenCandidates":[{"token":"a","logProbability":-0.5},{"token":"b"}],)"
      R"("logProbabilitySum":-0.5}}})");
}

// Covers the ways a stream can break: text that is not JSON, JSON of the wrong shape, and a body
// that stops early. They share one ending: the open block is closed, then come one Error and one
// Finish with the reason `error`.
TEST(GoogleStream, FailuresEndTheStreamWithOneErrorFinish) {
  // Malformed JSON in the second event: the third is never read, usage is dropped.
  Fed r = run(
      {R"({"usageMetadata":{"promptTokenCount":3},"candidates":[{"content":{"parts":[{"text":"a"}]}}]})",
       "{bad", candidate(R"([{"text":"never"}])")});
  // The good chunk and the bad one were read. The end of the body is not counted.
  EXPECT_EQ(r.frames_read, 2u);
  EXPECT_EQ(r.labels, (Labels{"TextStart 0", "TextDelta 0 a", "TextEnd 0", "Error json_parse",
                              "Finish error -"}));
  // The token totals of the Finish are null although the first chunk reported 3 prompt tokens.
  // That report survives in the provider metadata, where the members the service did not send are
  // written as null.
  EXPECT_EQ(
      core::stream_part_to_json(r.parts.back()),
      R"({"Finish":{"finish_reason":{"unified":"error","raw":null},"usage":{"input_tokens":)"
      R"({"total":null},"output_tokens":{"total":null}},"provider_metadata":{"google":{)"
      R"("promptFeedback":null,"groundingMetadata":null,"urlContextMetadata":null,)"
      R"("safetyRatings":null,"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":null,)"
      R"("totalTokenCount":null,"cachedContentTokenCount":null,"thoughtsTokenCount":null,)"
      R"("trafficType":null,"serviceTier":null,"promptTokensDetails":null,)"
      R"("candidatesTokensDetails":null,"toolUsePromptTokenCount":null},"finishMessage":null,)"
      R"("avgLogprobs":null,"logprobsResult":null}}}})");

  // Valid JSON in which `index` is a text and not a number. It fails as invalid response data, not
  // as a parse error.
  EXPECT_EQ(run({R"({"candidates":[{"index":"1"}]})"}).labels,
            (Labels{"Error invalid_response_data", "Finish error -"}));
  EXPECT_EQ(run({"[1,2,3,4,5,6]"}).labels,
            (Labels{"Error invalid_response_data", "Finish error -"}));

  // A body that ends before any finish reason was cut off: an error, never a clean "stop".
  Fed cut = run({candidate(R"([{"thought":true,"text":"r"}])")});
  EXPECT_EQ(cut.labels, (Labels{"ReasoningStart 0", "ReasoningDelta 0 r", "ReasoningEnd 0",
                                "Error api_call", "Finish error -"}));
  // An empty body counts as cut off too. No block was open, so nothing comes before the error.
  EXPECT_EQ(run({}).labels, (Labels{"Error api_call", "Finish error -"}));
}

// An error event after the answer began ends the stream with the server's report, whatever its
// value; the plain reader leaves every one of them to the full way. A null error is no error.
TEST(GoogleStream, AnErrorEventEndsTheStreamWithItsReport) {
  const std::string text = candidate(R"([{"text":"a"}])");
  struct Case {
    std::string event;
    std::string message;
    // Comes from the numeric `code` of the report and stays empty when the report has none. The
    // `status` word goes to `code` below instead.
    std::optional<std::uint16_t> status;
    std::optional<std::string> code;
    // Either value can make an error retryable: 429 does without a word and `UNAVAILABLE` does
    // without a number. 400 does not, nor does a report that has neither.
    bool retryable;
  };
  const Case cases[] = {
      {R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})",
       "The model is overloaded.", 503, "UNAVAILABLE", true},
      {R"({"error":{"code":400,"message":"Bad part.","status":"INVALID_ARGUMENT"}})", "Bad part.",
       400, "INVALID_ARGUMENT", false},
      // With parts beside it, the error still decides: none of them is handed out.
      {R"({"error":{"message":"Try later.","status":"UNAVAILABLE"},)"
       R"("candidates":[{"content":{"parts":[{"text":"never"}]}}]})",
       "Try later.", std::nullopt, "UNAVAILABLE", true},
      // A report in a text, with the status it names beside it.
      {R"({"error":"quota"})", "quota", std::nullopt, std::nullopt, false},
      {R"({"error":"quota","code":429})", "quota", 429, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // The plain reader must decline the event. If it read the chunk, it could pass over the error
    // and hand out the parts beside it.
    EXPECT_FALSE(read_plain_stream_chunk(c.event));
    // The event stands between two good chunks, so the test sees both that the open block is
    // closed and that nothing after the error is read.
    const Fed r = run({text, c.event, candidate(R"([{"text":"never"}])")});
    EXPECT_EQ(r.frames_read, 2u);
    EXPECT_EQ(r.labels, (Labels{"TextStart 0", "TextDelta 0 a", "TextEnd 0", "Error api_call",
                                "Finish error -"}));
    // Index 3 follows from the labels just checked: start, delta and end of the text block come
    // first. The reference points into `r`, which lives to the end of this pass.
    const core::ApiCallError& error =
        *std::get<core::StreamPart::Error>(r.parts[3]).error.api_call_error();
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.status_code, c.status);
    EXPECT_EQ(error.provider_code, c.code);
    EXPECT_EQ(error.is_retryable, c.retryable);
  }
  // A chunk may still follow the finish reason, here with the usage. Its null `error` must not
  // turn a finished answer into a failed one.
  EXPECT_EQ(run({candidate(R"([{"text":"a"}])", R"(,"finishReason":"STOP")"),
                 R"({"error":null,"usageMetadata":{"promptTokenCount":3}})"})
                .labels,
            (Labels{"TextStart 0", "TextDelta 0 a", "TextEnd 0", "Finish stop STOP"}));
}

// A damaged chunk that the full reader refuses is never read plainly: it ends the stream with the
// full reader's error, which names what is wrong with it.
TEST(GoogleStream, DamagedChunksFailWithTheFullReadersError) {
  // Undamaged, this text is a complete chunk with nested objects, arrays, numbers and a boolean,
  // so that damage can strike many kinds of syntax.
  const std::string base =
      R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true}],"role":"model"},)"
      R"("index":0}],"usageMetadata":{"promptTokenCount":3,"promptTokensDetails":[)"
      R"({"modality":"TEXT","tokenCount":3}]},"responseId":"r"})";
  std::size_t refused = 0;
  // The callback works out the expected error by the full way, parsing first and then reading the
  // chunk, and compares it with what the stream gives. An ASSERT in it leaves just the callback,
  // so the remaining texts are still tried.
  qelvo::testing::for_each_damaged_text(base, [&](const std::string& text) {
    std::optional<core::CoreError> expected;
    // `value` stays in scope in the `else if`, which moves the parsed document into the second
    // step. Either step may supply the expected error.
    if (json::Expected<json::Value> value = json::parse(text); !value)
      expected = core::core_error_from_json_error(value.error());
    else if (json::Expected<StreamChunk> chunk = read_stream_chunk(std::move(*value)); !chunk)
      expected = core::core_error_from_json_error(chunk.error());
    // Some damage leaves a chunk that can still be read. Such a text has no error to compare and
    // is skipped without being counted.
    if (!expected) return;
    ++refused;
    const Fed r = run({text});
    ASSERT_FALSE(r.parts.empty()) << text;
    // The Error must be the very first part: the damaged chunk is the only one, so no block can be
    // open and none of its text may come out before the error.
    const auto* error = std::get_if<core::StreamPart::Error>(&r.parts.front());
    ASSERT_NE(error, nullptr) << text;
    // Compares the whole error and not just its kind, so a differing message fails as well.
    EXPECT_EQ(error->error, *expected) << text;
  });
  // Guards against an empty success: if nearly all texts were skipped as readable, the checks
  // above would hardly have run.
  EXPECT_GT(refused, 100u) << "the damaged texts should not all be readable";
}

// A refused prompt has no candidates and no finish reason, yet it is a proper end and not a
// cut-off body. The usage sent with it still reaches the Finish.
TEST(GoogleStream, BlockedPromptFinishesAsContentFilter) {
  Fed r = run(
      {R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":4}})"});
  EXPECT_EQ(r.labels, (Labels{"Finish content-filter SAFETY"}));
  EXPECT_EQ(finish_of(r).usage.input_tokens.total, 4u);
}

// Vertex AI's rules differ from the Gemini API's in several parts. Its server tool calls carry no
// server metadata, and its tool results have an empty name and, for a tool response, an empty
// result. Of the two signatures on the function call, the one on the part, `out`, is used and the
// inner `in` is left aside. Blocks, numbering and finish reasons work the same way.
TEST(VertexStream, ReadsEverySignedPartWithItsSignatureButNoServerMetadata) {
  Fed r = run({R"({"responseId":"r","modelVersion":"v","candidates":[{"content":{"parts":[
                  {"text":"a","thoughtSignature":"s"},{"text":"b","thought":true},
                  {"text":"","thoughtSignature":"s"},
                  {"inlineData":{"mimeType":"x","data":"y"},"thoughtSignature":"fs"},
                  {"text":"c"},{"functionCall":{"name":"f","thoughtSignature":"in"},"thoughtSignature":"out"},
                  {"executableCode":{"code":"c"}},{"codeExecutionResult":{"outcome":1,"output":"o"}},
                  {"toolCall":{"toolType":"T"}},{"toolResponse":{"id":"own","toolType":"T"}}]},
                  "finishReason":"STOP"}]})"},
              vertex("Tue, 15 Dec 2026 08:00:00 GMT"));
  EXPECT_EQ(
      r.labels,
      (Labels{
          R"({"ResponseMetadata":{"id":"r","timestamp":"Tue, 15 Dec 2026 08:00:00 GMT","model_id":"v"}})",
          // Every signature is kept under Vertex AI's key: the next turn sends it back, and only
          // to Vertex AI.
          R"(TextStart 0 {"googleVertex":{"thoughtSignature":"s"}})",
          R"(TextDelta 0 a {"googleVertex":{"thoughtSignature":"s"}})", "TextEnd 0",
          "ReasoningStart 1", "ReasoningDelta 1 b",
          R"(ReasoningDelta 1  {"googleVertex":{"thoughtSignature":"s"}})",
          R"(ReasoningEnd 1 {"googleVertex":{"thoughtSignature":"s"}})",
          R"({"File":{"data":{"Data":{"data":{"Base64":"y"}}},"media_type":"x",)"
          R"("provider_metadata":{"googleVertex":{"thoughtSignature":"fs"}}}})",
          "TextStart 2", "TextDelta 2 c", "ToolInputStart call-0 f", "ToolInputDelta call-0 {}",
          "ToolInputEnd call-0",
          R"({"ToolCall":{"tool_call_id":"call-0","tool_name":"f","input":{},"thought_signature":"out",)"
          R"("provider_metadata":{"googleVertex":{"thoughtSignature":"out"}}}})",
          R"({"ToolCall":{"tool_call_id":"call-1","tool_name":"code_execution","input":{"code":"c"},"provider_executed":true}})",
          R"({"ToolResult":{"tool_call_id":"call-1","tool_name":"","result":{"outcome":1,"output":"o"}}})",
          R"({"ToolCall":{"tool_call_id":"call-2","tool_name":"server:T","input":{},"provider_executed":true}})",
          R"({"ToolResult":{"tool_call_id":"own","tool_name":"","result":{}}})", "TextEnd 2",
          "Finish tool-calls STOP"}));
  // The slots are the same as for the Gemini API, under another key. The reply had no usage or
  // feedback, and the members are still written, as null.
  EXPECT_EQ(
      json::write(*finish_of(r).provider_metadata),
      R"({"googleVertex":{"promptFeedback":null,"groundingMetadata":null,)"
      R"("urlContextMetadata":null,"safetyRatings":null,"usageMetadata":null,"finishMessage":null,)"
      R"("avgLogprobs":null,"logprobsResult":null}})");
  // Without a response id there is no response metadata under these rules either, so the Finish
  // stands alone.
  EXPECT_EQ(run({kStop}, vertex()).labels, (Labels{"Finish stop STOP"}));
}

}  // namespace
}  // namespace qelvo::providers::google
