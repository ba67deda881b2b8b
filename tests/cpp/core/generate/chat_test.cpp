/*
 * Checks how model results are turned into the chat completion protocol, both as one completion
 * and as a stream of chunks. The first tests build results with result_with, pass them to
 * to_chat_completion and compare fields or serialized JSON. The stream tests script a list of
 * parts, drain the chunks that stream_part_to_chunks makes of them and compare each chunk's delta
 * as compact text. Tests that go through a model set the answer on a FakeModel before they call
 * it. Serialized text is compared literally, so member order matters, and so does whether a member
 * is null or left out.
 */
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "core/generate/fake_model.hpp"
#include "core/generate/generate.hpp"
#include "core/json/parse.hpp"

namespace qelvo::core {
namespace {

using testing::api_error;
using testing::FakeModel;
using testing::finish;
using testing::run;
using testing::text_delta;

// The result is dereferenced without a check, so callers may pass only text that is valid JSON.
json::Value parse(std::string_view text) {
  return *json::parse(text);
}

// The JSON text with the clock reading taken out, so that it can be compared whole.
std::string without_created(std::string text) {
  // Only the digits change and the member stays, so a comparison still proves that created is
  // present and is a bare integer: "created":1700000000 becomes "created":0.
  return std::regex_replace(text, std::regex(R"("created":[0-9]+)"), R"("created":0)");
}

// Gives a result that finished with Stop and has a fixed id, so whole-text comparisons know both.
// It leaves response.model_id unset, which is why completions built from it carry the model name
// passed to to_chat_completion.
LanguageModelGenerateResult result_with(std::vector<OutputContentPart> content) {
  LanguageModelGenerateResult result;
  result.content = std::move(content);
  result.finish_reason = FinishReason{UnifiedFinishReason::Stop, std::nullopt};
  result.response.id = "resp-1";
  return result;
}

// The reference points into the completion, so the completion must live as long as the message is
// used. A temporary passed inside an EXPECT_EQ argument lasts until that comparison is done.
const ChatCompletionMessage& message_of(const ChatCompletion& completion) {
  return completion.choices.at(0).message;
}

// With no parts the content is an empty string, not null; null is kept for results that hold tool
// calls and no text. Unset token counts show up in two ways: prompt, completion, total and cached
// tokens are written as 0, while cache_write_tokens and reasoning_tokens are left out.
TEST(ChatCompletion, WritesAnEmptyResultInTheProtocolShape) {
  ChatCompletion completion = to_chat_completion(result_with({}), "m");
  EXPECT_EQ(
      without_created(*write_json(completion)),
      R"({"id":"resp-1","object":"chat.completion","created":0,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{}}})");
}

TEST(ChatCompletion, BuildsTheMessageContentFromThePartsInOrder) {
  const Bytes bytes{0, 1, 2};
  struct Case {
    const char* what;
    std::vector<OutputContentPart> parts;
    std::optional<std::string> content;
  };
  // A file or tool result starts on a new line when content stands before it, and nothing is added
  // after it: "A", a file of the bytes 0, 1, 2 and "B" give "A", a line feed, then the data URL
  // ending in AAEC with "B" directly behind it. Tool results print their value as JSON, so the
  // string x keeps its quotes and the object keeps b before a.
  const std::vector<Case> cases = {
      {"texts join", {OutputContentPart::Text{"A", {}}, OutputContentPart::Text{"B", {}}}, "AB"},
      {"a file takes a line of its own, later text does not",
       {OutputContentPart::Text{"A", {}},
        OutputContentPart::File{GeneratedFileData::Data{FileBytes::binary(bytes)}, "image/png", {}},
        OutputContentPart::Text{"B", {}}},
       "A\ndata:image/png;base64,AAEC"
       "B"},
      {"a leading file has no line feed",
       {OutputContentPart::File{GeneratedFileData::Url{"http://f"}, "image/png", {}}},
       "http://f"},
      {"tool results, with and without the error flag",
       {OutputContentPart::ToolResult{"c", "f", parse(R"({"b":1,"a":2})"), {}, {}, {}, {}},
        OutputContentPart::ToolResult{"c", "g", json::Value("x"), true, {}, {}, {}}},
       "[tool result: f] {\"b\":1,\"a\":2}\n[tool error: g] \"x\""},
      {"a source leaves the content as the model wrote it",
       {OutputContentPart::Text{"A", {}},
        OutputContentPart::Source{"s", "url", "http://u", "T", {}},
        OutputContentPart::Text{" B", {}}},
       "A B"},
      {"tool calls alone leave the content null",
       {OutputContentPart::ToolCall{"c", "f", json::Value(), {}, {}, {}, {}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the table row in the failure message, as the expectation below is the same for each
    // row.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message_of(to_chat_completion(result_with(c.parts), "m")).content, c.content);
  }
}

// The parts are interleaved to show that each kind is gathered separately: R1 and R2 join to
// "R1R2" although calls stand between them. The call flagged true does not appear among the
// tool_calls, and a null input is written as the arguments "{}". A source without url or title
// still becomes a url_citation, with empty strings. Both citations sit at offset 0 because the
// result has no text.
TEST(ChatCompletion, CarriesToolCallsReasoningAndAnnotations) {
  ChatCompletion completion = to_chat_completion(
      result_with({
          OutputContentPart::Reasoning{"R1", {}},
          OutputContentPart::ToolCall{"c1", "f", parse(R"({"z":1,"a":2})"), {}, {}, {}, {}},
          OutputContentPart::ToolCall{"c2", "g", json::Value(), {}, {}, {}, {}},
          OutputContentPart::ToolCall{"srv", "web_search", json::Value(), true, {}, {}, {}},
          OutputContentPart::Reasoning{"R2", {}},
          OutputContentPart::Source{"s1", "document", std::nullopt, std::nullopt, {}},
          OutputContentPart::Source{"s2", "url", "http://u", "T", {}},
      }),
      "m");
  const std::string text = *write_json(completion);
  // The expected text runs from the message member to its closing brace, so a surplus, missing or
  // reordered member inside the message fails the test, while the id, the clock reading and the
  // usage around it do not matter.
  EXPECT_NE(
      text.find(
          R"("message":{"role":"assistant","content":null,"reasoning_content":"R1R2","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"z\":1,\"a\":2}"}},{"id":"c2","type":"function","function":{"name":"g","arguments":"{}"}}],"annotations":[{"type":"url_citation","url_citation":{"url":"","title":"","start_index":0,"end_index":0}},{"type":"url_citation","url_citation":{"url":"http://u","title":"T","start_index":0,"end_index":0}}]})"),
      std::string::npos)
      << text;
}

// The offset counts code points, as Python's str does: content[:start] is the text before it.
TEST(ChatCompletion, CitationOffsetsCountCodePoints) {
  ChatCompletion completion = to_chat_completion(
      result_with({
          OutputContentPart::Text{"caf\xC3\xA9", {}},
          OutputContentPart::Source{"s1", "url", "http://\xC3\xA9/x", std::nullopt, {}},
      }),
      "m");
  const std::string text = *write_json(completion);
  EXPECT_NE(
      text.find("{\"url\":\"http://\xC3\xA9/x\",\"title\":\"\",\"start_index\":4,\"end_index\":4}"),
      std::string::npos)
      << text;
}

TEST(ChatCompletion, TakesIdModelAndLogprobsFromTheProvider) {
  LanguageModelGenerateResult result = result_with({});
  result.response.model_id = "served-model";
  result.provider_metadata = parse(R"({"openai":{"logprobs":null}})");
  ChatCompletion completion = to_chat_completion(result, "asked-model");
  EXPECT_EQ(completion.id, "resp-1");
  EXPECT_EQ(completion.model, "served-model");
  // A null that stands under openai counts as present: the optional is set and the JSON says
  // "logprobs":null. The empty openai object at the end of this test leaves the optional unset
  // instead.
  ASSERT_TRUE(completion.choices[0].logprobs);
  EXPECT_NE(write_json(completion)->find(R"("finish_reason":"stop","logprobs":null})"),
            std::string::npos);

  // The token list the provider keeps becomes a chat completion's logprobs object.
  result.provider_metadata =
      parse(R"({"openai":{"logprobs":[{"token":"a","logprob":-0.1,"top_logprobs":[]}]}})");
  // The provider's bare array is wrapped as content, and a null refusal is added beside it.
  EXPECT_NE(
      write_json(to_chat_completion(result, "m"))
          ->find(
              R"("logprobs":{"content":[{"token":"a","logprob":-0.1,"top_logprobs":[]}],"refusal":null}})"),
      std::string::npos);

  // generateContent's decoding steps become the same token list: a left-out log-probability is
  // the protocol's zero, a step without top candidates has none, the bytes are the UTF-8 ones.
  result.provider_metadata = parse(R"({"google":{"avgLogprobs":-0.2,"logprobsResult":{
      "topCandidates":[{"candidates":[{"token":"\u00e9","logProbability":-0.3},{"token":"e"}]}],
      "chosenCandidates":[{"token":"\u00e9","logProbability":-0.3},{"token":"!"}]}}})");
  // Top candidates are matched to chosen tokens by position: the first step gets the only entry of
  // topCandidates, the second finds none and gets an empty list. U+00E9 is the bytes 195 and 169
  // in UTF-8, "e" is 101 and "!" is 33. Both "e" and "!" came without a log-probability and so
  // show 0.0.
  EXPECT_NE(
      write_json(to_chat_completion(result, "m"))
          ->find(R"("logprobs":{"content":[{"token":"é","logprob":-0.3,"bytes":[195,169],)"
                 R"("top_logprobs":[{"token":"é","logprob":-0.3,"bytes":[195,169]},)"
                 R"({"token":"e","logprob":0.0,"bytes":[101]}]},)"
                 R"({"token":"!","logprob":0.0,"bytes":[33],"top_logprobs":[]}],"refusal":null}})"),
      std::string::npos)
      << *write_json(to_chat_completion(result, "m"));
  // Unlike the null under openai above, a null logprobsResult leaves logprobs unset.
  result.provider_metadata = parse(R"({"googleVertex":{"logprobsResult":null}})");
  EXPECT_FALSE(to_chat_completion(result, "m").choices[0].logprobs);

  // Clearing the response drops both the id and the model id, so the conversions below have to
  // make up an id and fall back on the model name that was asked for.
  result.response = {};
  result.provider_metadata = parse(R"({"openai":{}})");
  ChatCompletion first = to_chat_completion(result, "asked-model");
  ChatCompletion second = to_chat_completion(result, "asked-model");
  EXPECT_EQ(first.model, "asked-model");
  EXPECT_FALSE(first.choices[0].logprobs);
  EXPECT_TRUE(std::regex_match(first.id, std::regex("chatcmpl-[0-9a-f]{24}")));
  EXPECT_NE(first.id, second.id);
  // The 21 characters are the 9 of "chatcmpl-" and the first 12 hex digits. As the whole ids
  // differ, the difference must lie in the last 12 digits.
  EXPECT_EQ(first.id.substr(0, 21), second.id.substr(0, 21));  // same second, other sequence
}

// The sum does not fit in 32 bits: 4294967294 + 10 would wrap round to 8, so the total is expected
// to stop at 4294967295. The prompt and completion counts are still written unchanged. Here
// cache_write and reasoning are set, so their members appear, unlike in the empty result's usage.
TEST(ChatCompletion, MapsUsageAndSaturatesTheTotal) {
  Usage usage;
  usage.input_tokens.total = std::numeric_limits<std::uint32_t>::max() - 1;
  usage.input_tokens.cache_read = 4;
  usage.input_tokens.cache_write = 2;
  usage.output_tokens.total = 10;
  usage.output_tokens.reasoning = 3;
  LanguageModelGenerateResult result = result_with({});
  result.usage = usage;
  const std::string text = *write_json(to_chat_completion(result, "m"));
  EXPECT_NE(
      text.find(
          R"("usage":{"prompt_tokens":4294967294,"completion_tokens":10,"total_tokens":4294967295,"prompt_tokens_details":{"cached_tokens":4,"cache_write_tokens":2},"completion_tokens_details":{"reasoning_tokens":3}})"),
      std::string::npos)
      << text;
}

TEST(ChatFinishReason, UsesTheProtocolWords) {
  struct Case {
    FinishReason reason;
    const char* expected;
  };
  // Only the unified reason decides the word. The raw text beside it ("end", "boom", "pause_turn")
  // never comes through, and Error and Other both end up as "stop".
  const std::vector<Case> cases = {
      {{UnifiedFinishReason::Stop, "end"}, "stop"},
      {{UnifiedFinishReason::Length, {}}, "length"},
      {{UnifiedFinishReason::ContentFilter, {}}, "content_filter"},
      {{UnifiedFinishReason::ToolCalls, {}}, "tool_calls"},
      {{UnifiedFinishReason::Error, "boom"}, "stop"},
      {{UnifiedFinishReason::Other, "pause_turn"}, "stop"},
      {{UnifiedFinishReason::Other, ""}, "stop"},
      {{UnifiedFinishReason::Other, {}}, "stop"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chat_finish_reason(c.reason), c.expected);
}

TEST(FilePartToText, RendersEachKindOfFile) {
  struct Case {
    GeneratedFileData data;
    const char* expected;
  };
  // The byte rows cover each base64 padding: one byte gives "Zg==", two give "Zm8=", and the
  // fourth byte of the next row starts a new group, "/w==". The slash there pins the standard
  // alphabet and not the URL-safe one. Data that is already base64 is passed through undecoded,
  // which "as-is" shows. The media type appears only in data URLs; a URL, a reference or plain
  // text does not mention it.
  const std::vector<Case> cases = {
      {GeneratedFileData::Data{FileBytes::binary({})}, "data:t/x;base64,"},
      {GeneratedFileData::Data{FileBytes::binary({'f'})}, "data:t/x;base64,Zg=="},
      {GeneratedFileData::Data{FileBytes::binary({'f', 'o'})}, "data:t/x;base64,Zm8="},
      {GeneratedFileData::Data{FileBytes::binary({'f', 'o', 'o', 0xff})},
       "data:t/x;base64,Zm9v/w=="},
      {GeneratedFileData::Data{FileBytes::base64("as-is")}, "data:t/x;base64,as-is"},
      {GeneratedFileData::Url{"http://f"}, "http://f"},
      {GeneratedFileData::Reference{{{"openai", "file-1"}}}, R"({"openai":"file-1"})"},
      {GeneratedFileData::Text{"plain"}, "plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_part_to_text(c.data, "t/x"), c.expected);
}

TEST(GenerateChatCompletion, NamesTheModelWhenTheProviderDoesNot) {
  auto model = std::make_shared<FakeModel>();
  LanguageModelGenerateResult result = result_with({OutputContentPart::Text{"hi", {}}});
  result.response.id.reset();
  model->generate = result;
  Result<ChatCompletion> completion = run(generate_chat_completion(model, ModelPrompt("q"), {}));
  ASSERT_TRUE(completion);
  // Nothing set response.model_id, so the name comes from the model object itself, FakeModel's
  // model_id().
  EXPECT_EQ(completion->model, "fake-1");
  EXPECT_EQ(message_of(*completion).content, "hi");

  // A failed generate must come back as the same error value, not as a completion with empty
  // content.
  model->generate = std::unexpected(api_error("down"));
  Result<ChatCompletion> failed = run(generate_chat_completion(model, ModelPrompt("q"), {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), api_error("down"));
}

// ---- chunk stream ----

std::vector<ChunkItem> collect(ChatCompletionChunkStream& stream) {
  std::vector<ChunkItem> out;
  // Only an empty optional ends the loop. An item that holds an error is still a filled optional,
  // so it is collected like a chunk and the tests can check what follows it.
  while (std::optional<ChunkItem> item = run(stream.next()))
    out.push_back(std::move(*item));
  EXPECT_FALSE(run(stream.next()));  // an ended stream stays ended
  return out;
}

// Runs scripted parts through the conversion and drains it. The model name "m" is what the chunks
// carry until a metadata part names another one.
std::vector<ChunkItem> chunks_of(std::vector<StreamItem> items, bool include_usage = true,
                                 bool include_reasoning = true) {
  auto stream = stream_part_to_chunks(make_part_stream(std::move(items)), "m", include_usage,
                                      include_reasoning);
  return collect(*stream);
}

// Each chunk's delta and finish reason as compact JSON, the error items as "error: <text>".
std::vector<std::string> deltas(const std::vector<ChunkItem>& items) {
  std::vector<std::string> out;
  for (const ChunkItem& item : items) {
    // An error item has no chunk to read, so it must be handled before the choice is accessed.
    if (!item) {
      out.push_back("error: " + item.error().to_string());
      continue;
    }
    const ChatCompletionChunkChoice& choice = item->choices.at(0);
    std::string text = json::to_text(choice.delta);
    // The finish reason goes behind the delta after a space, so a closing chunk with an empty
    // delta reads "{} stop".
    if (choice.finish_reason) text += " " + *choice.finish_reason;
    out.push_back(text);
  }
  return out;
}

// Six parts give four chunks. The role chunk goes out once, ahead of the first text; TextStart and
// TextEnd send nothing; an empty text delta is still passed on as a chunk of its own; the finish
// part gives a chunk with an empty delta.
TEST(ChunkStream, SendsRoleContentAndOneFinishChunk) {
  Usage usage;
  usage.input_tokens.total = 5;
  usage.output_tokens.total = 2;
  const std::vector<StreamItem> parts = {StreamPart::StreamStart{{}},
                                         StreamPart::TextStart{"t", {}},
                                         text_delta("Hel"),
                                         text_delta(""),
                                         StreamPart::TextEnd{"t", {}},
                                         finish(UnifiedFinishReason::Stop, {}, usage)};
  std::vector<ChunkItem> chunks = chunks_of(parts);
  EXPECT_EQ(deltas(chunks),
            (std::vector<std::string>{R"({"role":"assistant","content":""})",
                                      R"({"content":"Hel"})", R"({"content":""})", "{} stop"}));
  ASSERT_TRUE(chunks.front());
  const std::string& id = chunks.front()->id;
  EXPECT_TRUE(std::regex_match(id, std::regex("chatcmpl-[0-9a-f]{24}")));
  // A chunk before the last has a finish_reason that is written as null, not left out, and it has
  // no usage member even though usage was asked for. Only the last chunk carries the counts, 5 + 2
  // = 7.
  EXPECT_EQ(
      without_created(*write_json(*chunks.front())),
      R"({"id":")" + id +
          R"(","object":"chat.completion.chunk","created":0,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})");
  EXPECT_EQ(
      without_created(*write_json(*chunks.back())),
      R"({"id":")" + id +
          R"(","object":"chat.completion.chunk","created":0,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{}}})");

  // The same parts without usage: the finish chunk still closes the stream and just lacks the
  // counts.
  std::vector<ChunkItem> without_usage = chunks_of(parts, false);
  EXPECT_FALSE(without_usage.back()->usage);
}

// If the parts run out, a stop chunk is made up so that the client still sees an end. It has no
// usage although the flag is on, since usage comes with the finish part.
TEST(ChunkStream, EndsWithAStopChunkWhenThePartsEndWithoutFinish) {
  std::vector<ChunkItem> chunks = chunks_of({text_delta("a")});
  EXPECT_EQ(deltas(chunks), (std::vector<std::string>{R"({"role":"assistant","content":""})",
                                                      R"({"content":"a"})", "{} stop"}));
  EXPECT_FALSE(chunks.back()->usage);
}

// A finish that comes first sends no role chunk, as neither a start nor any content asked for one.
// The text behind it is dropped.
TEST(ChunkStream, StopsReadingAfterTheFinishPart) {
  std::vector<ChunkItem> chunks =
      chunks_of({finish(UnifiedFinishReason::Length), text_delta("late")});
  EXPECT_EQ(deltas(chunks), (std::vector<std::string>{"{} length"}));
}

// A failure can arrive as an error item or as an Error part, and both come out as one error item
// that ends the stream. No stop chunk follows, so a client can tell a failure from a normal end,
// and "b" and the finish part behind the error are never sent. A failure as the very first item
// goes out without a role chunk.
TEST(ChunkStream, HandsAFailureOnAsAnErrorItemAndEnds) {
  const CoreError boom = api_error("boom");
  const std::string error = "error: " + boom.to_string();
  EXPECT_EQ(deltas(chunks_of({std::unexpected(boom)})), (std::vector<std::string>{error}));
  EXPECT_EQ(
      deltas(chunks_of({text_delta("a"), StreamPart::Error{boom}, text_delta("b"), finish()})),
      (std::vector<std::string>{R"({"role":"assistant","content":""})", R"({"content":"a"})",
                                error}));
  EXPECT_EQ(deltas(chunks_of({text_delta("a"), std::unexpected(boom)})),
            (std::vector<std::string>{R"({"role":"assistant","content":""})", R"({"content":"a"})",
                                      error}));
}

// The start of c1 sends its id, name and empty arguments, and each delta then sends only the index
// and a fragment. A client that joins them gets "" + {"a" + :1} = {"a":1}. The complete ToolCall
// for c1 therefore sends nothing, as its arguments would otherwise arrive twice. The calls c2 and
// c3 had no start, so each goes out whole in one chunk under the next index, and c3's null input
// becomes "{}".
TEST(ChunkStream, NumbersToolCallsAndSendsStreamedArgumentsOnce) {
  std::vector<ChunkItem> chunks = chunks_of({
      StreamPart::ToolInputStart{"c1", "f", {}, {}, {}, {}},
      StreamPart::ToolInputDelta{"c1", R"({"a")", {}},
      StreamPart::ToolInputDelta{"c1", ":1}", {}},
      StreamPart::ToolInputEnd{"c1", {}},
      StreamPart::ToolCall{"c1", "f", parse(R"({"a":1})"), {}, {}, {}, {}},
      StreamPart::ToolCall{"c2", "g", parse(R"({"b":2})"), {}, {}, {}, {}},
      StreamPart::ToolCall{"c3", "h", json::Value(), {}, {}, {}, {}},
      finish(UnifiedFinishReason::ToolCalls),
  });
  EXPECT_EQ(
      deltas(chunks),
      (std::vector<std::string>{
          R"({"role":"assistant","content":""})",
          R"({"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"f","arguments":""}}]})",
          R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"a\""}}]})",
          R"({"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]})",
          R"({"tool_calls":[{"index":1,"id":"c2","type":"function","function":{"name":"g","arguments":"{\"b\":2}"}}]})",
          R"({"tool_calls":[{"index":2,"id":"c3","type":"function","function":{"name":"h","arguments":"{}"}}]})",
          "{} tool_calls"}));
}

// A call the provider ran is not the client's to run: it sends nothing and takes no index.
TEST(ChunkStream, LeavesOutCallsTheProviderRan) {
  // The input delta has no flag of its own, only the id "srv", so leaving it out depends on what
  // the start part said about that id. The call srv2 has no start part and is left out by its own
  // flag. As neither takes an index, c1 gets 0.
  std::vector<ChunkItem> chunks = chunks_of({
      StreamPart::ToolInputStart{"srv", "web_search", true, {}, {}, {}},
      StreamPart::ToolInputDelta{"srv", R"({"q":1})", {}},
      StreamPart::ToolCall{"srv", "web_search", parse(R"({"q":1})"), true, {}, {}, {}},
      StreamPart::ToolCall{"srv2", "code", json::Value(), true, {}, {}, {}},
      StreamPart::ToolCall{"c1", "f", json::Value(), {}, {}, {}, {}},
      finish(UnifiedFinishReason::ToolCalls),
  });
  EXPECT_EQ(
      deltas(chunks),
      (std::vector<std::string>{
          R"({"role":"assistant","content":""})",
          R"({"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]})",
          "{} tool_calls"}));
}

// The offset of a source is the number of code points sent before it: 0 for the one ahead of the
// text and 4 after the four letters. Tool results and files become content chunks without a
// leading line feed, unlike in the joined content of to_chat_completion. The Raw part sends
// nothing, and the closing stop chunk is made up because no finish part came.
TEST(ChunkStream, CarriesSourcesBesideTheTextAndOtherPartsAsContent) {
  std::vector<ChunkItem> chunks = chunks_of({
      StreamPart::Source{"s", "url", std::nullopt, std::nullopt, {}},
      text_delta("caf\xC3\xA9"),
      StreamPart::Source{"s", "url", "http://u", "T", {}},
      StreamPart::ToolResult{"c", "f", parse(R"({"ok":true})"), true, {}, {}, {}},
      StreamPart::File{GeneratedFileData::Text{"file text"}, "text/plain", {}},
      StreamPart::Raw{json::Value(1)},
  });
  EXPECT_EQ(
      deltas(chunks),
      (std::vector<std::string>{
          R"({"role":"assistant","content":""})",
          R"({"annotations":[{"type":"url_citation","url_citation":{"url":"","title":"","start_index":0,"end_index":0}}]})",
          "{\"content\":\"caf\xC3\xA9\"}",
          R"({"annotations":[{"type":"url_citation","url_citation":{"url":"http://u","title":"T","start_index":4,"end_index":4}}]})",
          R"({"content":"[tool result: f] {\"ok\":true}"})", R"({"content":"file text"})",
          "{} stop"}));
}

TEST(ChunkStream, SendsReasoningOnlyWhenAsked) {
  const std::vector<StreamItem> parts = {testing::reasoning_delta("think"), finish()};
  EXPECT_EQ(deltas(chunks_of(parts, true, true)),
            (std::vector<std::string>{R"({"role":"assistant","content":""})",
                                      R"({"reasoning_content":"think"})", "{} stop"}));
  // A reasoning part that is left out does not set off the role chunk either, so only the finish
  // chunk remains.
  EXPECT_EQ(deltas(chunks_of(parts, true, false)), (std::vector<std::string>{"{} stop"}));
}

// A client groups chunks by id: one stream, one id. The provider's id is taken when it comes
// before any chunk went out (the start's role chunk waits for it), never part-way; an empty id or
// model is none.
TEST(ChunkStream, EveryChunkOfAStreamCarriesOneId) {
  // The id and the model follow different rules. In the second row the metadata comes after a
  // chunk has gone out, so the id stays the made-up one while the model still changes; last_model
  // is therefore checked on the last chunk alone.
  struct Case {
    const char* name;
    std::vector<StreamItem> parts;
    std::optional<std::string> id;  // nullopt: the made-up one
    std::string last_model;
  };
  const auto metadata = [](std::string id, std::string model) {
    return StreamPart::ResponseMetadata{std::move(id), {}, std::move(model)};
  };
  const std::vector<Case> cases = {
      {"metadata after the start",
       {StreamPart::StreamStart{{}}, metadata("resp-9", "served"), StreamPart::TextStart{"t", {}},
        text_delta("a"), finish()},
       "resp-9",
       "served"},
      {"metadata after the first text",
       {StreamPart::StreamStart{{}}, text_delta("a"), metadata("resp-9", "served"), text_delta("b"),
        finish()},
       std::nullopt,
       "served"},
      {"empty metadata, then the real one",
       {StreamPart::StreamStart{{}}, metadata("", ""), metadata("resp-2", "m2"), text_delta("a"),
        finish()},
       "resp-2",
       "m2"},
      {"no metadata", {StreamPart::StreamStart{{}}, text_delta("a"), finish()}, std::nullopt, "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChunkItem> chunks = chunks_of(c.parts);
    EXPECT_EQ(deltas(chunks).front(), R"({"role":"assistant","content":""})");
    EXPECT_EQ(deltas(chunks).back(), "{} stop");
    const std::string& id = chunks.front()->id;
    if (c.id)
      EXPECT_EQ(id, *c.id);
    else
      EXPECT_TRUE(id.starts_with("chatcmpl-"));
    // Compares against the first chunk's id and not the table's, so it also covers the rows whose
    // id is made up and cannot be known beforehand.
    for (const ChunkItem& chunk : chunks)
      EXPECT_EQ(chunk->id, id);
    EXPECT_EQ(chunks.back()->model, c.last_model);
  }
}

// The role chunk the start asked for still goes out first when nothing else follows it.
TEST(ChunkStream, SendsTheStartsRoleChunkBeforeAFinishOrAFailure) {
  // The difference from a stream without StreamStart is the role chunk: there a lone finish or
  // failure goes out by itself, here the role chunk comes first. A start with nothing behind it
  // still gets both the role chunk and a made-up stop.
  const CoreError boom = api_error("boom");
  EXPECT_EQ(deltas(chunks_of({StreamPart::StreamStart{{}}, finish()})),
            (std::vector<std::string>{R"({"role":"assistant","content":""})", "{} stop"}));
  EXPECT_EQ(deltas(chunks_of({StreamPart::StreamStart{{}}})),
            (std::vector<std::string>{R"({"role":"assistant","content":""})", "{} stop"}));
  EXPECT_EQ(deltas(chunks_of({StreamPart::StreamStart{{}}, std::unexpected(boom)})),
            (std::vector<std::string>{R"({"role":"assistant","content":""})",
                                      "error: " + boom.to_string()}));
}

TEST(ChunkStream, SetUpThroughTheModelRecordsTheStream) {
  // Must be in place before the stream is set up, so that the call finds this recorder in the
  // process-wide slot. Its destructor empties the slot again for later tests.
  testing::InstalledRecorder installed;
  auto model = std::make_shared<FakeModel>();
  model->items = {text_delta("a"), finish()};
  auto stream = run(stream_chat_completion_chunks(model, ModelPrompt("q"), {}, true, true));
  ASSERT_TRUE(stream);
  std::vector<ChunkItem> chunks = collect(**stream);
  // The three are the role chunk, the text and the finish. The assertion stops the test here,
  // before chunks[0] is read, if the count is wrong.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]->model, "fake-1");
  EXPECT_EQ(installed.only_call().outcomes.at(0).status, OutcomeStatus::Success);

  // With stream_error set, do_stream fails before there is a stream, so the error is the result of
  // the set-up call itself and not an item in the stream.
  model->stream_error = api_error("refused");
  auto failed = run(stream_chat_completion_chunks(model, ModelPrompt("q"), {}, true, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), api_error("refused"));
}

TEST(ChunkStreamFlags, ReadsBooleansUnderOpenAiStreamOptions) {
  struct Case {
    const char* provider_options;  // nullptr: absent
    bool usage;
    bool reasoning;
  };
  // Both flags default to true, and only a JSON boolean under openai's stream_options changes one.
  // The string "false" and the number 0 are ignored, as are an array in place of the object and
  // the same options under another provider's name. In the third row the bad include_usage does
  // not keep include_reasoning from being read.
  const std::vector<Case> cases = {
      {nullptr, true, true},
      {R"({"openai":{"stream_options":{"include_usage":false}}})", false, true},
      {R"({"openai":{"stream_options":{"include_usage":"false","include_reasoning":false}}})", true,
       false},
      {R"({"anthropic":{"stream_options":{"include_usage":false}}})", true, true},
      {R"({"openai":{"stream_options":[false]}})", true, true},
      {R"({"openai":{"stream_options":{"include_usage":0}}})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider_options ? c.provider_options : "absent");
    GenerateTextOptions options;
    if (c.provider_options) {
      // The map is created only for rows that have options, so the first row tests options whose
      // optional is really empty and not one that holds an empty map.
      options.provider_options.emplace();
      const json::Value value = parse(c.provider_options);
      for (const auto& member : value.as_object())
        options.provider_options->emplace(member.key, member.value);
    }
    ChunkStreamFlags flags = chunk_stream_flags(options);
    EXPECT_EQ(flags.include_usage, c.usage);
    EXPECT_EQ(flags.include_reasoning, c.reasoning);
  }
}

}  // namespace
}  // namespace qelvo::core
