// Cohere chat replies read and mapped into results: content order, citations as sources, tool
// inputs, finish reasons, usage, and the exact failure texts of replies that do not fit.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/types/model.hpp"
#include "providers/cohere/detail/chat_reply.hpp"
#include "providers/cohere/protocol.hpp"

namespace qelvo::providers::cohere {
namespace {

// A bare member without braces, so that reply() can splice it between others. It holds no cached
// count, and its length matters: the column expected for the duplicate `message` below counts
// these characters too.
constexpr std::string_view kUsage = R"("usage":{"tokens":{"input_tokens":12,"output_tokens":3}})";

// The message goes in as raw JSON and starts at column 60 of the body, which is where the error
// columns below are counted from. `rest` lands after the usage and inside the closing brace, so it
// has to bring its own leading comma. The reply carries a generation_id and no id.
std::string reply(std::string_view message, std::string_view rest = "") {
  return R"({"generation_id":"g1","finish_reason":"COMPLETE","message":)" + std::string(message) +
         "," + std::string(kUsage) + std::string(rest) + "}";
}

// Joins the mapped parts into one JSON array, so that a single string comparison covers their
// number, order and members. A gtest ASSERT cannot be used in a function that returns a value, so
// a failed mapping is recorded with EXPECT and an empty string comes back.
std::string content_json(std::string_view body) {
  auto result = map_cohere_chat_body(body);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
  if (!result) return {};
  std::string out = "[";
  for (const core::OutputContentPart& part : result->content) {
    // The length is 1 while only the bracket is there, so the first part gets no comma.
    if (out.size() > 1) out += ",";
    out += json::to_text(part);
  }
  return out + "]";
}

// The body names the plan, the calls and the citations before the content, so the expected order
// cannot come from the order of the JSON keys.
TEST(CohereChatReply, ContentThenCitationsThenThePlanThenToolCalls) {
  // Tool arguments are a string holding JSON: `null` becomes an empty object, while an empty
  // string and `not json` stay as the text they are. `"nullish"` in quotes is itself valid JSON
  // and gives the string inside, so only a real null is replaced. The empty text and the empty
  // thinking at the two ends of the content are there to be dropped.
  const std::string body = reply(R"({"role":"assistant","tool_plan":"plan first",
    "tool_calls":[{"id":"t1","type":"function","function":{"name":"f","arguments":"{\"a\":null}"}},
                  {"id":"t2","function":{"name":"g","arguments":"null"}},
                  {"id":"t3","function":{"name":"h","arguments":""}},
                  {"id":"t4","function":{"name":"i","arguments":"not json"}},
                  {"id":"t5","function":{"name":"j","arguments":"\"nullish\""}}],
    "citations":[
      {"start":0,"end":5,"text":"Hello","type":"TEXT_CONTENT","extra":1,
       "sources":[{"type":"document","id":"d","document":{"title":"Doc A"}}]},
      {"type":"","sources":[]},
      "not an object",
      {"sources":[{"document":{"title":7}}]}],
    "content":[{"type":"text","text":""},{"type":"thinking","thinking":"plan"},
               {"type":"text","text":"Hi"},{"type":"thinking","thinking":""}]})");
  // Citation ids count every entry, even the one that is no object, which becomes citation-2 with
  // empty metadata. A title that is missing or not a string, like 7, falls back to "Document". The
  // citation's own type moves to `citationType` and is left out when empty, and the unknown
  // `extra` is not carried over.
  EXPECT_EQ(
      content_json(body),
      R"([{"Reasoning":{"text":"plan","provider_metadata":null}},)"
      R"({"Text":{"text":"Hi"}},)"
      R"({"Source":{"id":"citation-0","source_type":"document","url":null,"title":"Doc A",)"
      R"("provider_metadata":{"cohere":{"start":0,"end":5,"text":"Hello","sources":[{"type":)"
      R"("document","id":"d","document":{"title":"Doc A"}}],"citationType":"TEXT_CONTENT"}}}},)"
      R"({"Source":{"id":"citation-1","source_type":"document","url":null,"title":"Document",)"
      R"("provider_metadata":{"cohere":{"sources":[]}}}},)"
      R"({"Source":{"id":"citation-2","source_type":"document","url":null,"title":"Document",)"
      R"("provider_metadata":{"cohere":{}}}},)"
      R"({"Source":{"id":"citation-3","source_type":"document","url":null,"title":"Document",)"
      R"("provider_metadata":{"cohere":{"sources":[{"document":{"title":7}}]}}}},)"
      // The tool plan is a text of its own, marked as the plan, right before the calls.
      R"({"Text":{"text":"plan first","provider_metadata":{"cohere":{"toolPlan":true}}}},)"
      R"({"ToolCall":{"tool_call_id":"t1","tool_name":"f","input":{"a":null}}},)"
      R"({"ToolCall":{"tool_call_id":"t2","tool_name":"g","input":{}}},)"
      R"({"ToolCall":{"tool_call_id":"t3","tool_name":"h","input":""}},)"
      R"({"ToolCall":{"tool_call_id":"t4","tool_name":"i","input":"not json"}},)"
      R"({"ToolCall":{"tool_call_id":"t5","tool_name":"j","input":"nullish"}}])");
}

TEST(CohereChatReply, UsageResponseIdLogprobsAndEmptyMessage) {
  // The billed units are 1 and 1 so that reading them in place of `tokens` would show. 4294967295
  // is the largest u32 and must still be accepted; one more is refused in the failure test below.
  auto result = map_cohere_chat_body(
      R"({"id":"x","generation_id":null,"finish_reason":"MAX_TOKENS","message":{"role":"assistant"},)"
      R"("usage":{"billed_units":{"input_tokens":1,"output_tokens":1},)"
      R"("tokens":{"input_tokens":4294967295,"output_tokens":3}},)"
      R"("logprobs":[{"text":"Hi","token_ids":[5,6],"logprobs":[-0.5,-0.25]}]})");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->content.empty());
  EXPECT_EQ(result->response.id, "x");
  EXPECT_EQ(json::to_text(*result->provider_metadata),
            R"({"cohere":{"logprobs":[{"text":"Hi","token_ids":[5,6],"logprobs":[-0.5,-0.25]}]}})");
  EXPECT_EQ(result->finish_reason.unified, core::UnifiedFinishReason::Length);
  // Without a cached count the whole input is `no_cache`, and `raw` repeats the `tokens` object
  // alone, without the billed units.
  EXPECT_EQ(
      json::to_text(result->usage),
      R"({"input_tokens":{"total":4294967295,"no_cache":4294967295},"output_tokens":{"total":3},)"
      R"("raw":{"input_tokens":4294967295,"output_tokens":3}})");
  // A v2 answer names itself by its id, an older one by its generation id alone.
  const auto older = map_cohere_chat_body(reply(R"({"role":"assistant"})"));
  EXPECT_EQ(older->response.id, "g1");
  // Cohere's member is named with nothing in it, as the stream's Finish names it.
  EXPECT_EQ(json::write(*older->provider_metadata), R"({"cohere":{}})");
  // Both names are given here with different values, which shows that the id wins.
  EXPECT_EQ(map_cohere_chat_body(R"({"id":"r","generation_id":"g","finish_reason":"COMPLETE",)"
                                 R"("message":{"role":"assistant"}})")
                ->response.id,
            "r");
}

// Cohere's types give the cached count as a number: a whole one of at least 0 is the cache read,
// a part of the input; any other is not reported.
TEST(CohereChatReply, CachedTokensAreTheCacheRead) {
  // The cached count is kept as JSON source text, because 5, 5.0 and 1e10 have to reach the parser
  // in just that spelling.
  struct Case {
    const char* cached;
    const char* input;
  };
  // With an input of 12, a cached 5 leaves 12 - 5 = 7 uncached. A cached 20 exceeds the input, so
  // `no_cache` stops at 0 instead of wrapping round, and the total stays 12. 1e10 does not fit a
  // u32 and is held at 4294967295.
  const Case cases[] = {
      {"5", R"({"total":12,"no_cache":7,"cache_read":5})"},
      {"5.0", R"({"total":12,"no_cache":7,"cache_read":5})"},
      {"20", R"({"total":12,"no_cache":0,"cache_read":20})"},
      {"1e10", R"({"total":12,"no_cache":0,"cache_read":4294967295})"},
      {"1.5", R"({"total":12,"no_cache":12})"},
      {"-1", R"({"total":12,"no_cache":12})"},
      {"null", R"({"total":12,"no_cache":12})"},
  };
  for (const Case& c : cases) {
    auto result = map_cohere_chat_body(
        R"({"finish_reason":"COMPLETE","message":{"role":"assistant"},"usage":{"cached_tokens":)" +
        std::string(c.cached) + R"(,"tokens":{"input_tokens":12,"output_tokens":3}}})");
    // A cached count that cannot be used must not fail the reply, unlike `input_tokens`, where
    // 12.0 is an error.
    ASSERT_TRUE(result.has_value()) << c.cached << ": " << result.error();
    EXPECT_EQ(json::to_text(result->usage.input_tokens), c.input) << c.cached;
  }
}

TEST(CohereChatReply, FinishReasons) {
  struct Case {
    const char* raw;
    core::UnifiedFinishReason unified;
  };
  using U = core::UnifiedFinishReason;
  // The match is exact and case-sensitive: `complete` is Other, and ERROR_TOXIC is not taken for
  // ERROR by its prefix.
  const Case cases[] = {{"COMPLETE", U::Stop},     {"STOP_SEQUENCE", U::Stop},
                        {"MAX_TOKENS", U::Length}, {"TOOL_CALL", U::ToolCalls},
                        {"ERROR", U::Error},       {"complete", U::Other},
                        {"ERROR_TOXIC", U::Other}, {"", U::Other}};
  for (const Case& c : cases) {
    // The raw reason is kept beside the unified one, even when it is unknown or empty.
    EXPECT_EQ(map_cohere_finish_reason(c.raw), (core::FinishReason{c.unified, c.raw})) << c.raw;
  }
}

TEST(CohereChatReply, RepliesThatDoNotFitFailWithPositionedTexts) {
  struct Case {
    std::string body;
    core::CoreErrorKind kind;
    const char* message;
  };
  using K = core::CoreErrorKind;
  const std::string ok_message = R"({"role":"assistant"})";
  // Text that is not JSON gives JsonParse; JSON of the wrong shape gives InvalidResponseData. The
  // column is where the reader noticed the problem: an unknown variant is reported at the end of
  // its value, a missing field at the object's closing brace. For the thinking part that is 59
  // characters before the message plus 61 within it, so 120. Changing reply() or kUsage shifts
  // these numbers.
  const Case cases[] = {
      {"{\"message\":", K::JsonParse, "EOF while parsing a value at line 1 column 11"},
      {"not json", K::JsonParse, "expected ident at line 1 column 2"},
      {reply(R"({"role":"assistant","content":[{"type":"thinking","text":"x"}]})"),
       K::InvalidResponseData, "missing field `thinking` at line 1 column 120"},
      {reply(R"({"role":"assistant","content":[{"type":"image","url":"x"}]})"),
       K::InvalidResponseData,
       "unknown variant `image`, expected `text` or `thinking` at line 1 column 105"},
      {reply(R"({"role":"assistant","content":[{"text":"x"}]})"), K::InvalidResponseData,
       "missing field `type` at line 1 column 102"},
      {reply(ok_message, R"(,"message":{})"), K::InvalidResponseData,
       "duplicate field `message` at line 1 column 146"},
      {R"({"finish_reason":"COMPLETE","message":{"role":"assistant"},)"
       R"("usage":{"tokens":{"input_tokens":12.0,"output_tokens":3}}})",
       K::InvalidResponseData,
       "invalid type: floating point `12.0`, expected u32 at line 1 column 97"},
      {R"({"finish_reason":"COMPLETE","message":{"role":"assistant"},)"
       R"("usage":{"tokens":{"input_tokens":4294967296,"output_tokens":3}}})",
       K::InvalidResponseData,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 103"},
      {R"({"finish_reason":1,"message":{"role":"assistant"}})", K::InvalidResponseData,
       "invalid type: integer `1`, expected a string at line 1 column 18"},
  };
  for (const Case& c : cases) {
    auto result = map_cohere_chat_body(c.body);
    // Stops the test on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error().tag(), c.kind) << c.body;
    EXPECT_EQ(*result.error().text(), c.message) << c.body;
  }
}

}  // namespace
}  // namespace qelvo::providers::cohere
