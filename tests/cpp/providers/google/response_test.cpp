/*
 * Feeds reply bodies to map_generate_reply and compares the content parts, finish reason, usage,
 * metadata and errors that come out. Two stateful helpers are also driven directly: CallIds, which
 * settles the ids of calls and results in order, and GroundingSources, which remembers the chunks
 * it has already given. Both depend on what they saw before, so the order of calls in their tests
 * is part of what is checked. One test measures running time and compares growth, not absolute
 * speed.
 */
#include "providers/google/response.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/write.hpp"
#include "google_fixture.hpp"
#include "providers/google/mapping.hpp"
#include "testing/best_time.hpp"

namespace qelvo::providers::google {
namespace {

using testing::compact;
using testing::parse;

// Records a failed mapping and carries on with an empty result, so the caller's own checks still
// run. ASSERT_TRUE could not be used here, because it returns without a value and the function has
// one to return.
core::LanguageModelGenerateResult map(std::string_view body) {
  auto result = map_generate_reply(body, kGeminiParts);
  // The error is read just in the failing case; a successful result has none to print.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
  return result ? std::move(*result) : core::LanguageModelGenerateResult{};
}

// Wraps the parts in a reply with a single candidate and gives back its content as JSON text. Both
// arguments are pasted in as raw JSON, and the default makes `groundingMetadata` an explicit null.
std::string content_of(std::string_view parts, std::string_view grounding = "null") {
  std::string body = R"({"candidates":[{"content":{"parts":)" + std::string(parts) +
                     R"(},"groundingMetadata":)" + std::string(grounding) + "}]}";
  return json::to_text(map(body).content);
}

// Runs the part kinds through one answer, since parts affect their neighbours: the empty text adds
// no part but hands its signature s0 to the text before it. Calls without an id take their place
// among the calls, so `f` is call-0, `g` keeps c9 but uses up number 1, `h` is call-2 and the code
// execution is call-3.
TEST(GeminiReplyParts, EveryPartKind) {
  // Wrong types are passed over, not reported: `"thought":"true"` is a string and leaves plain
  // text, and the number in `text` lets the inline data beside it count. Data without a mime type,
  // empty code, a second result for code already answered, and the last four entries give nothing.
  // Null arguments stay null, while missing ones become an empty object.
  EXPECT_EQ(content_of(R"([
      {"text":"hello"},
      {"text":"","thoughtSignature":"s0"},
      {"text":"why","thought":true,"thoughtSignature":"s1"},
      {"text":"not thought","thought":"true"},
      {"functionCall":{"name":"f","args":{"a":1}},"thoughtSignature":"s2"},
      {"functionCall":{"id":"c9","name":"g","args":null}},
      {"functionCall":{"name":"h"}},
      {"text":5,"inlineData":{"mimeType":"image/png","data":"iVBO"}},
      {"inlineData":{"data":"x"}},
      {"executableCode":{"language":"PYTHON","code":"run"}},
      {"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"}},
      {"codeExecutionResult":{"outcome":"OUTCOME_OK"}},
      {"executableCode":{"code":""}},
      {"toolCall":{"id":"t1","toolType":"GOOGLE_SEARCH_WEB","args":{"q":"x"}},"thoughtSignature":"s3"},
      {"toolResponse":{"id":"other","toolType":"GOOGLE_SEARCH_WEB","response":{"r":1}}},
      {"toolResponse":{"id":"own"}},
      {"functionResponse":{"name":"f"}}, {}, 7, null])"),
            compact(R"([
      {"Text":{"text":"hello","provider_metadata":{"google":{"thoughtSignature":"s0"}}}},
      {"Reasoning":{"text":"why","provider_metadata":{"google":{"thoughtSignature":"s1"}}}},
      {"Text":{"text":"not thought"}},
      {"ToolCall":{"tool_call_id":"call-0","tool_name":"f","input":{"a":1},"thought_signature":"s2",
                   "provider_metadata":{"google":{"thoughtSignature":"s2"}}}},
      {"ToolCall":{"tool_call_id":"c9","tool_name":"g","input":null}},
      {"ToolCall":{"tool_call_id":"call-2","tool_name":"h","input":{}}},
      {"File":{"data":{"Data":{"data":{"Base64":"iVBO"}}},"media_type":"image/png"}},
      {"ToolCall":{"tool_call_id":"call-3","tool_name":"code_execution",
                   "input":{"language":"PYTHON","code":"run"},"provider_executed":true}},
      {"ToolResult":{"tool_call_id":"call-3","tool_name":"code_execution",
                     "result":{"outcome":"OUTCOME_OK","output":"1\n"}}},
      {"ToolCall":{"tool_call_id":"t1","tool_name":"server:GOOGLE_SEARCH_WEB","input":{"q":"x"},
                   "provider_executed":true,"thought_signature":"s3","provider_metadata":{"google":{"serverToolCallId":"t1",
                   "serverToolType":"GOOGLE_SEARCH_WEB","thoughtSignature":"s3"}}}},
      {"ToolResult":{"tool_call_id":"other","tool_name":"server:GOOGLE_SEARCH_WEB","result":{"r":1},
                     "provider_metadata":{"google":{"serverToolCallId":"other","serverToolType":"GOOGLE_SEARCH_WEB"}}}},
      {"ToolResult":{"tool_call_id":"own","tool_name":"server:","result":{},
                     "provider_metadata":{"google":{"serverToolCallId":"own","serverToolType":""}}}}])"));
}

// A result uses up the call it answers. The first one goes to call-1, the latest, and the second
// is dropped although call-0 has no result. A missing outcome becomes null, and an output that is
// not a string becomes an empty text.
TEST(GeminiReplyParts, CodeExecutionPairsWithTheLatestCall) {
  EXPECT_EQ(
      content_of(R"([{"executableCode":{"code":"a"}},{"executableCode":{"code":"b"}},
                          {"codeExecutionResult":{"output":5}},{"codeExecutionResult":{}}])"),
      compact(
          R"([{"ToolCall":{"tool_call_id":"call-0","tool_name":"code_execution","input":{"code":"a"},"provider_executed":true}},
                        {"ToolCall":{"tool_call_id":"call-1","tool_name":"code_execution","input":{"code":"b"},"provider_executed":true}},
                        {"ToolResult":{"tool_call_id":"call-1","tool_name":"code_execution",
                                       "result":{"outcome":null,"output":""}}}])"));
}

// Calls without ids of their own are numbered among the answer's calls, as the stream numbers
// them; a number whose id Gemini already gave a call is passed over.
TEST(GeminiReplyParts, CallsWithoutIdsGetOnesOfTheirOwn) {
  // An empty id counts as none. The fourth call would be number 3, but the third was given
  // "call-3", so it becomes call-4 and the tool call after it call-5. The first response without
  // an id takes call-5 from that open call; the second finds none open and gets the fresh id
  // call-6.
  EXPECT_EQ(content_of(R"([{"functionCall":{"name":"f","id":""}},{"functionCall":{"name":"f"}},
                    {"functionCall":{"name":"g","id":"call-3"}},{"functionCall":{"name":"g"}},
                    {"toolCall":{"toolType":"T"}},{"toolResponse":{"toolType":"T"}},
                    {"toolResponse":{"toolType":"T"}}])"),
            compact(R"([{"ToolCall":{"tool_call_id":"call-0","tool_name":"f","input":{}}},
                  {"ToolCall":{"tool_call_id":"call-1","tool_name":"f","input":{}}},
                  {"ToolCall":{"tool_call_id":"call-3","tool_name":"g","input":{}}},
                  {"ToolCall":{"tool_call_id":"call-4","tool_name":"g","input":{}}},
                  {"ToolCall":{"tool_call_id":"call-5","tool_name":"server:T","input":{},"provider_executed":true,
                               "provider_metadata":{"google":{"serverToolCallId":"call-5","serverToolType":"T"}}}},
                  {"ToolResult":{"tool_call_id":"call-5","tool_name":"server:T","result":{},
                                 "provider_metadata":{"google":{"serverToolCallId":"call-5","serverToolType":"T"}}}},
                  {"ToolResult":{"tool_call_id":"call-6","tool_name":"server:T","result":{},
                                 "provider_metadata":{"google":{"serverToolCallId":"call-6","serverToolType":"T"}}}}])"));
}

// No id twice in one answer, each settled by the parts before it (as a stream has to): a given id
// that the answer already holds, made or given, is made afresh, and a result that names a call
// goes with the id that call got.
TEST(GeminiCallIds, AnIdIsNeverUsedTwiceInAnAnswer) {
  // One object stands for one answer. A null pointer to `call` means that Gemini gave no id, and
  // `answer` takes the id that a result names.
  CallIds ids;
  const std::string given_made = "call-0", twice = "x", late = "call-2";
  EXPECT_EQ(ids.call(nullptr), "call-0");
  // The given id was already made for the first call, so this call gets the next number, and the
  // object has to remember that "call-0" now leads to "call-1".
  EXPECT_EQ(ids.call(&given_made), "call-1");
  EXPECT_EQ(ids.answer(given_made), "call-1");  // the result of the call given "call-0"
  EXPECT_EQ(ids.call(&twice), "x");
  // The first "x" kept its own id but still counted as the third call. The repeated one is the
  // fourth, hence call-3, and number 2 stays free.
  EXPECT_EQ(ids.call(&twice), "call-3");
  EXPECT_EQ(ids.answer(twice), "call-3");  // the latest call given that id
  EXPECT_EQ(ids.call(nullptr), "call-4");
  // A result naming no call of the answer keeps its id unless the answer holds it already.
  EXPECT_EQ(ids.answer("own"), "own");
  EXPECT_EQ(ids.answer("own"), "own");
  // Free, because no call was given number 2: the third call brought its own id.
  EXPECT_EQ(ids.answer(late), "call-2");
  // "call-4" was made up for a call without an id, so Gemini cannot have meant that call by it.
  // The result is treated as naming no call, and since the id is taken it gets the next free
  // number.
  EXPECT_EQ(ids.answer("call-4"), "call-5");
}

// Linear in the calls: eight times the calls, half of them with ids of their own, take eight
// times the work, where a search of the ids so far for each made one takes sixty-four times. The
// time is counted against that of a hash set of the same ids at each size, which meets the same
// caches: the share of the two stays within three times (a search's grows eight times).
TEST(GeminiCallIds, TheWorkIsLinearInTheCalls) {
  // Gives the time of the ids divided by that of the hash set, for one number of calls. Dividing
  // takes the speed of the machine out of the comparison.
  const auto share = [](std::size_t calls) {
    // The given ids are built before the clock starts, so their cost is not counted. Their "g"
    // prefix keeps them from clashing with made ids.
    std::vector<std::string> given(calls);
    for (std::size_t n = 0; n < calls; ++n)
      given[n] = "g" + std::to_string(n);
    const double ids = qelvo::testing::best_time([&] {
      // Created inside the timed function, so that a repeated run starts from an empty object
      // instead of one that holds the ids already.
      CallIds made;
      // Odd calls bring their own id and even ones need one made, which mixes both paths.
      for (std::size_t n = 0; n < calls; ++n)
        static_cast<void>(made.call(n % 2 ? &given[n] : nullptr));
    });
    // Fills the set with the same ids as above: an even n gets "call-n" there too, because calls
    // with their own ids also use up a number.
    const double reference = qelvo::testing::best_time([&] {
      std::unordered_set<std::string> seen;
      for (std::size_t n = 0; n < calls; ++n)
        seen.insert(n % 2 ? given[n] : "call-" + std::to_string(n));
    });
    return ids / reference;
  };
  // The sizes differ by a factor of eight, so quadratic work would raise the share about eight
  // times, well past the limit of three.
  const double small = share(20000);
  const double large = share(160000);
  EXPECT_LT(large, 3 * small) << small << " " << large;
}

TEST(GeminiReplyParts, GroundingSourcesComeLast) {
  EXPECT_EQ(content_of(R"([{"text":"t"}])", R"({"groundingChunks":[
      {"web":{"uri":"https://a","title":"A"}},{"web":null},{"image":{"sourceUri":"https://i","uri":"no"}},
      {"retrievedContext":{"uri":"https://doc"}},{"retrievedContext":{"uri":"gs://b/f","title":"F"}},
      {"retrievedContext":{"uri":"HTTP://X"}},{"retrievedContext":{"fileSearchStore":"s"}},
      {"retrievedContext":{}},{"maps":{"title":"no uri"}},{"maps":{"uri":"https://m","title":"M"}},
      {"web":{"uri":"https://w"},"maps":{"uri":"https://ignored"}},{}]})"),
            compact(R"([{"Text":{"text":"t"}},
      {"Source":{"id":"0","source_type":"url","url":"https://a","title":"A"}},
      {"Source":{"id":"1","source_type":"url","url":null,"title":null}},
      {"Source":{"id":"2","source_type":"url","url":"https://i","title":null}},
      {"Source":{"id":"3","source_type":"url","url":"https://doc","title":null}},
      {"Source":{"id":"4","source_type":"document","url":null,"title":"F"}},
      {"Source":{"id":"5","source_type":"document","url":null,"title":"Unknown Document"}},
      {"Source":{"id":"6","source_type":"document","url":null,"title":"Unknown Document"}},
      {"Source":{"id":"7","source_type":"url","url":"https://m","title":"M"}},
      {"Source":{"id":"8","source_type":"url","url":"https://w","title":null}}])"));
}

TEST(GeminiGroundingSources, LaterGroundingGivesOnlyWhatIsNew) {
  // Each event of a stream repeats the grounding so far: a chunk is a source once for each time
  // one event held it, ids running on only for the sources given.
  const auto ids_and_urls = [](const std::vector<core::OutputContentPart::Source>& sources) {
    // Shows the title where a source has no url, so that documents can be told apart in the text.
    std::string out;
    for (const core::OutputContentPart::Source& source : sources)
      out += source.id + "=" + source.url.value_or(source.title.value_or("")) + " ";
    return out;
  };
  // Kept across the calls below: both the chunks already given and the next id carry over from one
  // event to the next.
  GroundingSources sources;
  json::Value first = parse(R"({"groundingChunks":[{"web":{"uri":"https://a"}},{"maps":{}}]})");
  // The maps chunk has no address, so it gives no source and uses up no id.
  EXPECT_EQ(ids_and_urls(sources.take(&first)), "0=https://a ");
  json::Value second = parse(R"({"groundingChunks":[{"web":{"uri":"https://a"}},
      {"web":{"uri":"https://a"}},{"retrievedContext":{"uri":"gs://d","title":"D"}},
      {"web":{"uri":"https://a","title":"A"}}]})");
  EXPECT_EQ(ids_and_urls(sources.take(&second)), "1=https://a 2=D 3=https://a ");
  // The same event again brings nothing new, not even for the address it holds twice.
  EXPECT_EQ(ids_and_urls(sources.take(&second)), "");
  // Grounding of the wrong shape, or none, gives no sources and no error.
  json::Value not_a_list = parse(R"({"groundingChunks":{"web":{}}})");
  EXPECT_TRUE(sources.take(&not_a_list).empty());
  EXPECT_TRUE(sources.take(nullptr).empty());
}

// The table pairs Gemini's reasons with the unified ones. A tool call changes STOP into ToolCalls
// but leaves MAX_TOKENS and MALFORMED_FUNCTION_CALL as they are, so a cut-off or broken call does
// not pass for a complete one. Reasons match exactly: "stop" and " STOP" are Other.
TEST(GeminiReply, FinishReasonsWithAndWithoutToolCalls) {
  struct Case {
    const char* reason;
    bool tool_calls;
    core::UnifiedFinishReason unified;
  } cases[] = {
      {"STOP", false, core::UnifiedFinishReason::Stop},
      {"STOP", true, core::UnifiedFinishReason::ToolCalls},
      {"MAX_TOKENS", true, core::UnifiedFinishReason::Length},
      {"SAFETY", false, core::UnifiedFinishReason::ContentFilter},
      {"RECITATION", false, core::UnifiedFinishReason::ContentFilter},
      {"SPII", false, core::UnifiedFinishReason::ContentFilter},
      {"BLOCKLIST", false, core::UnifiedFinishReason::ContentFilter},
      {"IMAGE_SAFETY", false, core::UnifiedFinishReason::ContentFilter},
      {"PROHIBITED_CONTENT", false, core::UnifiedFinishReason::ContentFilter},
      {"IMAGE_PROHIBITED_CONTENT", false, core::UnifiedFinishReason::ContentFilter},
      {"IMAGE_RECITATION", false, core::UnifiedFinishReason::ContentFilter},
      {"MODEL_ARMOR", false, core::UnifiedFinishReason::ContentFilter},
      {"ESCALATION", false, core::UnifiedFinishReason::ContentFilter},
      {"PUP_LIMITED_DISABLED", false, core::UnifiedFinishReason::ContentFilter},
      {"IMAGE_OTHER", false, core::UnifiedFinishReason::Other},
      {"MALFORMED_FUNCTION_CALL", true, core::UnifiedFinishReason::Error},
      {"stop", false, core::UnifiedFinishReason::Other},
      {" STOP", false, core::UnifiedFinishReason::Other},
      {"", false, core::UnifiedFinishReason::Other},
      {"LANGUAGE", false, core::UnifiedFinishReason::Other},
  };
  for (const Case& c : cases) {
    const core::FinishReason reason = map_google_finish_reason(c.reason, c.tool_calls);
    EXPECT_EQ(reason.unified, c.unified) << c.reason;
    // The raw text is kept unchanged, also for reasons that are not recognised.
    EXPECT_EQ(reason.raw, c.reason);
  }
  // Through a reply: the flag comes from a converted function call only.
  EXPECT_EQ(
      map(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]},"finishReason":"STOP"}]})")
          .finish_reason.unified,
      core::UnifiedFinishReason::ToolCalls);
  // Code execution also appears as a tool call in the content, but the provider has run it
  // already. The caller has nothing to execute, so the finish stays Stop.
  EXPECT_EQ(
      map(R"({"candidates":[{"content":{"parts":[{"executableCode":{"code":"x"}}]},"finishReason":"STOP"}]})")
          .finish_reason.unified,
      core::UnifiedFinishReason::Stop);
  // A missing reason has no raw text at all, unlike the empty string in the table, which is kept
  // as one.
  EXPECT_EQ(map(R"({"candidates":[{}]})").finish_reason,
            (core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt}));
}

// The first case shows the sums: 100 prompt tokens less 30 cached leave 70, and 20 answer tokens
// plus 5 of thought make 25. Ten cached tokens with no prompt count give 0 uncached ones, not a
// negative or wrapped number. `reasoning` is left out where the reply has no thought count.
TEST(GeminiReply, UsageCounts) {
  struct Case {
    const char* usage;
    const char* expected;
  } cases[] = {
      {R"({"promptTokenCount":100,"candidatesTokenCount":20,"cachedContentTokenCount":30,"thoughtsTokenCount":5})",
       R"({"input_tokens":{"total":100,"no_cache":70,"cache_read":30},"output_tokens":{"total":25,"text":20,"reasoning":5}})"},
      {R"({"promptTokenCount":100,"candidatesTokenCount":20})",
       R"({"input_tokens":{"total":100,"no_cache":100,"cache_read":0},"output_tokens":{"total":20,"text":20}})"},
      {"{}",
       R"({"input_tokens":{"total":0,"no_cache":0,"cache_read":0},"output_tokens":{"total":0,"text":0}})"},
      {R"({"cachedContentTokenCount":10})",
       R"({"input_tokens":{"total":0,"no_cache":0,"cache_read":10},"output_tokens":{"total":0,"text":0}})"},
      // A thinking model that has only thought so far.
      {R"({"promptTokenCount":4,"thoughtsTokenCount":9})",
       R"({"input_tokens":{"total":4,"no_cache":4,"cache_read":0},"output_tokens":{"total":9,"text":0,"reasoning":9}})"},
      // Summed counts saturate instead of wrapping around.
      {R"({"candidatesTokenCount":4294967295,"thoughtsTokenCount":2})",
       R"({"input_tokens":{"total":0,"no_cache":0,"cache_read":0},"output_tokens":{"total":4294967295,"text":4294967295,"reasoning":2}})"},
  };
  for (const Case& c : cases) {
    auto usage = json::from_value<GoogleUsageMetadata>(parse(c.usage));
    // Fatal, because the next line dereferences the parsed usage.
    ASSERT_TRUE(usage.has_value());
    core::Usage converted = convert_google_usage(*usage);
    // `find` points into the temporary that `parse` returns. It lives until the end of the whole
    // expression, by which time the text has been written.
    EXPECT_EQ(json::write(json::Value(json::to_value(converted.input_tokens))),
              json::write(*parse(c.expected).find("input_tokens")))
        << c.usage;
    EXPECT_EQ(json::to_text(converted.output_tokens),
              json::write(*parse(c.expected).find("output_tokens")))
        << c.usage;
  }
  // Without usage metadata the totals are unknown and stay null, whereas the empty object in the
  // table counts as zero.
  EXPECT_EQ(json::to_text(map(R"({"candidates":[{}]})").usage),
            R"({"input_tokens":{"total":null},"output_tokens":{"total":null}})");
  // The raw usage is written from the typed struct, so fields the reply lacked come back as null,
  // next to the two counts it had. The tool-use count is kept here.
  EXPECT_EQ(json::write(*map(R"({"candidates":[{}],"usageMetadata":{"promptTokenCount":3,)"
                             R"("toolUsePromptTokenCount":140}})")
                             .usage.raw),
            R"({"promptTokenCount":3,"candidatesTokenCount":null,"totalTokenCount":null,)"
            R"("cachedContentTokenCount":null,"thoughtsTokenCount":null,"trafficType":null,)"
            R"("serviceTier":null,"promptTokensDetails":null,"candidatesTokensDetails":null,)"
            R"("toolUsePromptTokenCount":140})");
}

// Two candidates are sent, and the second has the only text. The content must still come out
// empty, because the mapping reads the first candidate.
TEST(GeminiReply, ProviderMetadataAndResponseId) {
  core::LanguageModelGenerateResult result = map(R"({"responseId":"r","modelVersion":"v",
      "promptFeedback":{"x":1},"usageMetadata":{},
      "candidates":[{"finishMessage":"fm","safetyRatings":[{"s":1}],"groundingMetadata":{"g":1},
                     "urlContextMetadata":{"u":1},"avgLogprobs":-0.5,
                     "logprobsResult":{"chosenCandidates":[{"token":"a"}]}},
                    {"content":{"parts":[{"text":"second"}]}}]})");
  EXPECT_TRUE(result.content.empty());
  EXPECT_EQ(result.response, (core::ResponseMetadata{"r", std::nullopt, "v"}));
  // The empty usage object comes back with its known fields set to null, unlike the reply below,
  // where the missing object is itself null.
  EXPECT_EQ(json::write(*result.provider_metadata),
            compact(R"({"google":{"promptFeedback":{"x":1},"groundingMetadata":{"g":1},
                "urlContextMetadata":{"u":1},"safetyRatings":[{"s":1}],
                "usageMetadata":{"promptTokenCount":null,"candidatesTokenCount":null,
                  "totalTokenCount":null,"cachedContentTokenCount":null,"thoughtsTokenCount":null,
                  "trafficType":null,"serviceTier":null,"promptTokensDetails":null,
                  "candidatesTokensDetails":null,"toolUsePromptTokenCount":null},
                "finishMessage":"fm","avgLogprobs":-0.5,
                "logprobsResult":{"chosenCandidates":[{"token":"a"}]}}})"));
  // The keys are present even when the reply has none of them, so a reader of the metadata can
  // rely on finding them.
  EXPECT_EQ(
      json::write(*map(R"({"candidates":[{}]})").provider_metadata),
      R"({"google":{"promptFeedback":null,"groundingMetadata":null,"urlContextMetadata":null,)"
      R"("safetyRatings":null,"usageMetadata":null,"finishMessage":null,"avgLogprobs":null,)"
      R"("logprobsResult":null}})");
}

TEST(GeminiReply, FailuresAndBlockedPrompts) {
  // Calls the mapper directly, since `map` would record the expected failures as failures of the
  // test. A success gives "ok", which matches none of the expected texts.
  auto error = [](std::string_view body) {
    auto result = map_generate_reply(body, kGeminiParts);
    return result ? std::string("ok")
                  : std::string(result.error().kind()) + ": " + result.error().to_string();
  };
  EXPECT_EQ(error("{}"), "invalid_response_data: invalid response data: no candidates in response");
  EXPECT_EQ(error(R"({"candidates":[]})"),
            "invalid_response_data: invalid response data: no candidates in response");
  // Twenty-two characters are exactly "invalid_response_data:". Just the kind is compared for
  // these bodies, and the details after it are left open.
  EXPECT_EQ(error(R"({"candidates":null})").substr(0, 22), "invalid_response_data:");
  EXPECT_EQ(error(R"({"candidates":"x"})").substr(0, 22), "invalid_response_data:");
  EXPECT_EQ(error("not json").substr(0, 11), "json_parse:");
  // The object before the stray text is complete and has no candidates, yet the error is a parse
  // error: the whole body must be valid JSON before its content is judged.
  EXPECT_EQ(error(R"({"candidates":[]} x)").substr(0, 11), "json_parse:");

  // A prompt the service blocked is a content-filter finish that names the reason.
  core::LanguageModelGenerateResult blocked = map(
      R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},"usageMetadata":{"promptTokenCount":7}})");
  // There are no candidates here either, but the block reason turns what would be an error into a
  // result without content.
  EXPECT_TRUE(blocked.content.empty());
  EXPECT_EQ(blocked.finish_reason,
            (core::FinishReason{core::UnifiedFinishReason::ContentFilter, "PROHIBITED_CONTENT"}));
  // The tokens of a blocked prompt are still reported.
  EXPECT_EQ(blocked.usage.input_tokens.total, 7u);
  EXPECT_EQ(json::write(*blocked.provider_metadata->find("google")->find("promptFeedback")),
            R"({"blockReason":"PROHIBITED_CONTENT"})");
  // The reason must be a string to count as a block; with a number the reply falls back to the
  // error for missing candidates.
  EXPECT_EQ(error(R"({"promptFeedback":{"blockReason":1}})"),
            "invalid_response_data: invalid response data: no candidates in response");
}

}  // namespace
}  // namespace qelvo::providers::google
