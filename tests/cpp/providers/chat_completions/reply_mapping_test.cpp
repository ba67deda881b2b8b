// A generate reply body mapped into the model result: content parts, finish reason, usage,
// metadata, and the replies that fail the call.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/types/model.hpp"
#include "providers/chat_completions/mapping.hpp"

namespace qelvo::providers::chat_completions {
namespace {

// A reply around one message and a usage object.
std::string body(std::string_view message, std::string_view usage = "{}",
                 std::string_view choice_extra = "") {
  // The message, the extra choice members and the usage are spliced in as raw JSON. Message and
  // usage must therefore be whole values, and choice_extra, which lands right behind the message
  // inside the same choice object, must be empty or start with a comma, as in
  // ,"finish_reason":"length".
  return std::string(R"({"id":"c1","model":"gpt-x","created":1714564800,"choices":[{"message":)") +
         std::string(message) + std::string(choice_extra) + "}],\"usage\":" + std::string(usage) +
         "}";
}

// Comparing the written JSON pins the order of the parts, their kind and their null members in one
// string.
std::string content_json(const core::LanguageModelGenerateResult& r) {
  return json::write(json::to_value(r.content));
}

// The message lists its text before its reasoning, yet the reasoning part comes out first, then
// text, tool calls and sources. Arguments that parse become a JSON value, "not json" is kept as a
// string, and missing arguments become an empty object. A source id carries the annotation's index
// in the whole array: the file citation at index 0 gives no part but still counts, so the first
// source is annotation-1.
TEST(ChatReply, ContentPartsInTheirFixedOrder) {
  auto r = map_chat_completion_body(body(
      R"({"role":"assistant","content":"Hi","reasoning":"r","reasoning_content":"rc",
          "tool_calls":[{"id":"t1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}},
                        {"id":"t2","function":{"name":"g","arguments":"not json"}},
                        {"id":"t3","function":{"name":"h"}}],
          "annotations":[{"type":"file_citation","file_citation":{}},
                         {"type":"url_citation","url_citation":{"title":"T"}},
                         {"type":"url_citation","url_citation":{"url":"https://u","title":"U"}}]})"));
  // The result must hold a value before the checks below dereference it.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      content_json(*r),
      R"([{"Reasoning":{"text":"rc","provider_metadata":null}},{"Text":{"text":"Hi"}},)"
      R"({"ToolCall":{"tool_call_id":"t1","tool_name":"f","input":{"a":1}}},)"
      R"({"ToolCall":{"tool_call_id":"t2","tool_name":"g","input":"not json"}},)"
      R"({"ToolCall":{"tool_call_id":"t3","tool_name":"h","input":{}}},)"
      R"({"Source":{"id":"annotation-1","source_type":"url","url":null,"title":"T"}},)"
      R"({"Source":{"id":"annotation-2","source_type":"url","url":"https://u","title":"U"}}])");
  // The created time arrives in seconds since the epoch and is kept as UTC text: 1714564800
  // becomes 2024-05-01T12:00:00+00:00.
  EXPECT_EQ(r->response, (core::ResponseMetadata{"c1", "2024-05-01T12:00:00+00:00", "gpt-x"}));

  // An empty text gives no part; a present but empty reasoning_content hides reasoning.
  r = map_chat_completion_body(
      body(R"({"role":"assistant","content":"","reasoning_content":"x"})"));
  EXPECT_EQ(content_json(*r), R"([{"Reasoning":{"text":"x","provider_metadata":null}}])");
  r = map_chat_completion_body(
      body(R"({"role":"assistant","content":"t","reasoning_content":"","reasoning":"x"})"));
  // The empty reasoning_content is chosen because it is present, and being empty it then gives no
  // part, so the "x" under reasoning is lost and the text stands alone.
  EXPECT_EQ(content_json(*r), R"([{"Text":{"text":"t"}}])");
}

// The comparison is case-sensitive, and a reason outside the four known ones, such as the older
// function_call, becomes "other" instead of failing.
TEST(ChatReply, FinishReasonsAreMatchedExactly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"stop", "stop"},
      {"length", "length"},
      {"content_filter", "content-filter"},
      {"tool_calls", "tool-calls"},
      {"function_call", "other"},
      {"STOP", "other"},
  };
  for (const auto& [raw, unified] : cases) {
    core::FinishReason f = map_openai_finish_reason(raw);
    EXPECT_EQ(core::finish_reason_name(f.unified), unified) << raw;
    // The provider's own spelling is kept beside the unified reason, so an unknown one like "STOP"
    // can still be read after it was mapped to "other".
    EXPECT_EQ(f.raw, std::string(raw));
  }
  auto r = map_chat_completion_body(body(R"({"role":"assistant"})"));
  // A reply without a finish reason is also Other, but with no raw text, which tells it apart from
  // a reason that was not recognised.
  EXPECT_EQ(r->finish_reason, (core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt}));
}

// By the numbers below, the six places of a side are its total, the uncached rest, cached tokens,
// cache writes, the total less reasoning, and reasoning tokens. The uncached rest is the total
// less both cache counts: 100 - 50 - 20 gives 30, while 100 - 30 - 80 would be -10 and gives 0. In
// the same way 10 output tokens with 25 for reasoning leave 0.
TEST(ChatReply, UsageSubtractionsStopAtZero) {
  struct Case {
    std::string_view usage;
    // An empty place means the count is unknown. Once a side has its total, a missing cached or
    // reasoning count is read as 0, as the last row shows, while a missing cache write count stays
    // empty.
    core::TokenUsage input;
    core::TokenUsage output;
  };
  // A side without its total keeps only the counts given: absent is not zero.
  const Case cases[] = {
      {"{}", {}, {}},
      // The top-level cached count wins over the details' one.
      {R"({"prompt_tokens":100,"cached_tokens":30,"prompt_tokens_details":{"cached_tokens":50}})",
       {100, 70, 30, {}, {}, {}},
       {}},
      {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":50,"cache_write_tokens":20}})",
       {100, 30, 50, 20, {}, {}},
       {}},
      {R"({"prompt_tokens":100,"cached_tokens":30,"prompt_tokens_details":{"cache_write_tokens":80}})",
       {100, 0, 30, 80, {}, {}},
       {}},
      // DeepSeek's own name for the cached count, which the OpenAI names win over.
      {R"({"prompt_tokens":100,"prompt_cache_hit_tokens":64,"prompt_cache_miss_tokens":36})",
       {100, 36, 64, {}, {}, {}},
       {}},
      {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":50},)"
       R"("prompt_cache_hit_tokens":64})",
       {100, 50, 50, {}, {}, {}},
       {}},
      {R"({"completion_tokens":10,"completion_tokens_details":{"reasoning_tokens":25}})",
       {},
       {10, {}, {}, {}, 0, 25}},
      {R"({"prompt_tokens_details":{"cached_tokens":5},"completion_tokens_details":{"reasoning_tokens":2}})",
       {{}, {}, 5, {}, {}, {}},
       {{}, {}, {}, {}, {}, 2}},
      {R"({"prompt_tokens":4294967295,"completion_tokens":4294967295,"total_tokens":1})",
       {4294967295u, 4294967295u, 0, {}, {}, {}},
       {4294967295u, {}, {}, {}, 4294967295u, 0}},
  };
  for (const Case& c : cases) {
    auto r = map_chat_completion_body(body(R"({"role":"assistant"})", c.usage));
    ASSERT_TRUE(r) << c.usage;
    EXPECT_EQ(r->usage.input_tokens, c.input) << c.usage;
    EXPECT_EQ(r->usage.output_tokens, c.output) << c.usage;
    // The raw usage keeps what the mapping does not use, such as a total_tokens of 1 that
    // contradicts the other counts. Parsing and writing the expected text again puts both sides in
    // the same form.
    EXPECT_EQ(json::write(*r->usage.raw), json::write(*json::parse(c.usage))) << c.usage;
  }
}

// The "openai" object is there even with nothing to report, so a reader can look inside it without
// testing for it first.
TEST(ChatReply, ProviderMetadataCarriesLogprobsAndPredictionCounts) {
  auto r = map_chat_completion_body(body(R"({"role":"assistant"})"));
  EXPECT_EQ(json::write(*r->provider_metadata), R"({"openai":{}})");
  r = map_chat_completion_body(body(
      R"({"role":"assistant"})",
      R"({"completion_tokens_details":{"accepted_prediction_tokens":3,"rejected_prediction_tokens":0}})",
      R"(,"logprobs":{"content":[{"token":"a","logprob":-0.5}],"refusal":null})"));
  // Only the content list of the logprobs is carried over, without the wrapping object and its
  // null refusal. A rejected count of 0 is kept, since it was reported and is not the same as a
  // missing count.
  EXPECT_EQ(json::write(*r->provider_metadata),
            R"({"openai":{"logprobs":[{"token":"a","logprob":-0.5}],)"
            R"("acceptedPredictionTokens":3,"rejectedPredictionTokens":0}})");
}

// A refusal withholds the answer whatever reason comes with it; an empty one refuses nothing.
TEST(ChatReply, ARefusalIsAContentFilterFinishWithItsText) {
  using U = core::UnifiedFinishReason;
  // The reply finished with "length", so this shows that the refusal overrides the unified reason
  // while the raw one stays as it was sent.
  auto r = map_chat_completion_body(body(R"({"role":"assistant","content":null,"refusal":"No."})",
                                         "{}", R"(,"finish_reason":"length")"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->content.empty());
  EXPECT_EQ(r->finish_reason, (core::FinishReason{U::ContentFilter, "length"}));
  // The refusal text goes to the metadata and not into the content, so it cannot be taken for an
  // answer of the model.
  EXPECT_EQ(json::write(*r->provider_metadata), R"({"openai":{"refusal":"No."}})");
  // Both an empty text and a null must leave the ordinary finish reason alone and add no refusal
  // key.
  for (std::string_view none : {R"("refusal":"")", R"("refusal":null)"}) {
    r = map_chat_completion_body(
        body(R"({"role":"assistant","content":"ok",)" + std::string(none) + "}", "{}",
             R"(,"finish_reason":"stop")"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->finish_reason, (core::FinishReason{U::Stop, "stop"})) << none;
    EXPECT_EQ(json::write(*r->provider_metadata), R"({"openai":{}})") << none;
  }
}

TEST(ChatReply, MetadataKeepsTheSystemThatAnswered) {
  // These members sit at the top level of the reply, out of reach of the body helper, so the whole
  // text is written out here.
  auto r = map_chat_completion_body(
      R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":"x"}}],)"
      R"("usage":{},"system_fingerprint":"fp_44709d6fcb","service_tier":"default"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(*r->provider_metadata),
            R"({"openai":{"systemFingerprint":"fp_44709d6fcb","serviceTier":"default"}})");
  // Only texts are kept; a null is no value.
  r = map_chat_completion_body(
      R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant"}}],"usage":{},)"
      R"("system_fingerprint":null,"service_tier":7})");
  // The tier given as the number 7 is dropped quietly and does not fail the call.
  EXPECT_EQ(json::write(*r->provider_metadata), R"({"openai":{}})");
}

// Azure's filtered answer: a choice with the verdicts and the finish reason, but no message.
TEST(ChatReply, AFilteredAnswerIsEmptyContentThatFinishesContentFilter) {
  // This entry point takes the HTTP status along with the body. The missing message must not count
  // as a malformed reply, because the finish reason and the usage are still worth having.
  auto r = map_chat_completion_answer(
      200, R"({"id":"chatcmpl-f","model":"gpt-4o","created":1714564800,"object":)"
           R"("chat.completion","choices":[{"index":0,"finish_reason":"content_filter",)"
           R"("content_filter_results":{"violence":{"filtered":true,"severity":"high"}}}],)"
           R"("usage":{"prompt_tokens":12,"completion_tokens":0,"total_tokens":12}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->content.empty());
  EXPECT_EQ(r->finish_reason,
            (core::FinishReason{core::UnifiedFinishReason::ContentFilter, "content_filter"}));
  EXPECT_EQ(r->usage.input_tokens.total, 12u);
  // A reported 0 stays a present value; an absent count would compare unequal here.
  EXPECT_EQ(r->usage.output_tokens.total, 0u);
}

// A successful answer that holds only an error report is that failure, with the provider's text.
TEST(ChatReply, AnAnswerThatIsOnlyAnErrorIsThatError) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
    std::optional<std::uint16_t> status;  // the error's own, never the answer's 200
    // A numeric code is read as the status and leaves this empty, as with 400 or 503 below; a
    // textual one such as "content_filter" is kept here, and the status then comes from the
    // error's status member.
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"OpenRouter after keep-alive lines",
       "\n\n\n"
       R"({"error":{"message":"Provider returned error","code":400},"user_id":"u1"})",
       "Provider returned error", 400, std::nullopt},
      {"Azure's content policy",
       R"({"error":{"code":"content_filter","message":"The response was filtered",)"
       R"("param":"prompt","status":400,"innererror":{"code":"ResponsibleAIPolicyViolation"}}})",
       "The response was filtered", 400, "content_filter"},
      {"a bare text", R"({"error":"upstream timed out"})", "upstream timed out", std::nullopt,
       std::nullopt},
      {"a server-side status", R"({"error":{"message":"overloaded","code":503}})", "overloaded",
       503, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = map_chat_completion_answer(200, c.body);
    // The answer came with status 200, so the failure has to be found from the body alone.
    ASSERT_FALSE(r);
    const core::ApiCallError* api = r.error().api_call_error();
    ASSERT_NE(api, nullptr) << r.error();
    EXPECT_EQ(api->message, c.message);
    EXPECT_EQ(api->status_code, c.status);
    EXPECT_EQ(api->provider_code, c.code);
    // An error that names no status is not retryable: "upstream timed out" gives false, 503 gives
    // true and 400 gives false.
    EXPECT_EQ(api->is_retryable, c.status && *c.status >= 500);
    // The body is kept whole, including the blank lines some services send ahead of the JSON to
    // keep the connection open.
    EXPECT_EQ(api->response_body, c.body);
  }
  // A reply with choices stays a reply, whatever else it holds.
  EXPECT_TRUE(map_chat_completion_answer(
      200,
      R"({"id":"c","model":"m","choices":[{"message":{"role":"a"}}],"usage":{},"error":null})"));
}

// The rows fail at different stages: a reply that parses but has no choices, a count that does not
// fit an unsigned 32-bit number, and a text that is no JSON at all. The messages are compared in
// full, so a change in their wording shows up here.
TEST(ChatReply, MalformedRepliesFailTheCall) {
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"id":"c","model":"m","choices":[],"usage":{}})",
       "invalid response data: no choices in response"},
      {R"({"id":"c","model":"m","choices":[{"message":{"role":"a"}}],"usage":{"prompt_tokens":-1}})",
       "invalid response data: invalid value: integer `-1`, expected u32"},
      {"<html>", "JSON parse error: expected value at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) {
    auto r = map_chat_completion_body(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), error);
  }
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
