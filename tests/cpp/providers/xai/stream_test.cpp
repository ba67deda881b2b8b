// The xAI protocol's stream handler fed scripted event data: which parts come out, in which
// order, and how every failure ends the stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "providers/xai/protocol.hpp"
#include "testing/handler_run.hpp"

namespace qelvo::providers::xai {
namespace {

using providers::testing::HandlerRun;
using providers::testing::run_handler;
using Labels = std::vector<std::string>;

// Builds a fresh handler for a 200 reply with no headers and feeds it the scripted events. The
// request body holds only `messages`, which the handler needs to recognise a prefilled assistant
// turn; the default `[]` means there is none. `messages` must be valid JSON, because the parse
// result is dereferenced unchecked.
HandlerRun run(const std::vector<std::string>& data, std::string_view messages = "[]") {
  const XaiProtocol protocol("grok-4", new_xai_config("k"));
  json::Object body;
  body.push_back("messages", *json::parse(messages));
  adapter::BuiltRequest built{json::Value(std::move(body)), {}, {}};
  const core::HeaderMap headers;
  // Declared after the protocol, headers and request so that it is destroyed before them, whatever
  // it may still refer to. The returned run owns its parts and outlives all four.
  adapter::StreamHandlerPtr<http::SseEvent> handler =
      protocol.stream_handler(adapter::StreamReply{200, headers}, core::CallOptions{}, built);
  return run_handler(*handler, data);
}

// The end marker alone is a complete stream, so no Error part comes even though no finish reason
// was seen. A body that just stops without either one does give an error, as
// CutBeforeAnyFinishReasonIsAnError shows.
TEST(XaiStream, DoneAloneGivesOtherAndZeroUsage) {
  const HandlerRun r = run({"[DONE]"});
  EXPECT_EQ(r.labels, Labels{"Finish other -"});
  EXPECT_FALSE(r.finish().usage.raw.has_value());
  // Without any usage event the counts still read as 0, while the raw usage stays absent. A caller
  // can tell "nothing reported" from "zero reported" only by the raw value.
  EXPECT_EQ(r.finish().usage.input_tokens.cache_write, 0u);
  EXPECT_EQ(r.finish().usage.output_tokens.reasoning, 0u);
}

// One whole reply from first reasoning to end marker. Three chunks pin quiet rules: the second
// reasoning "A" repeats the delta just before it and gives no part, the empty content gives no
// part either, and the last arguments piece carries no index yet joins call c1, so `{"a"` and
// `:1}` add up to `{"a":1}`.
TEST(XaiStream, TextReasoningAndToolCallsInOrder) {
  const HandlerRun r = run({
      R"({"id":"r1","model":"grok-4","created":0,"choices":[{"delta":{"role":"assistant",
          "reasoning_content":"A"}}]})",
      R"({"id":"r1","choices":[{"delta":{"reasoning_content":"A"}}]})",
      R"({"id":"r1","choices":[{"delta":{"reasoning_content":"B"}}]})",
      R"({"id":"r1","choices":[{"delta":{"content":"Hel"}}]})",
      R"({"id":"r1","choices":[{"delta":{"content":"lo","reasoning_content":"C"}}]})",
      R"({"id":"r1","choices":[{"delta":{"content":""}}]})",
      R"({"id":"r1","choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function",
          "function":{"name":"get","arguments":""}}]}}]})",
      R"({"id":"r1","choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\""}}]}}]})",
      R"({"id":"r1","choices":[{"delta":{"tool_calls":[{"function":{"arguments":":1}"}}]}}]})",
      R"({"id":"r1","choices":[{"delta":{},"finish_reason":"tool_calls"}],
          "usage":{"prompt_tokens":3,"completion_tokens":2}})",
      "[DONE]",
  });
  // Order matters here, not just content. Text ends an open reasoning block, but reasoning does
  // not end the text block: "lo" continues text-r1 without a second TextStart, and TextEnd waits
  // for the closing sequence, after the tool call. The created time 0 is a real time, not a
  // missing one, and gives the 1970 timestamp.
  EXPECT_EQ(
      r.labels,
      (Labels{
          R"({"ResponseMetadata":{"id":"r1","timestamp":"1970-01-01T00:00:00+00:00","model_id":"grok-4"}})",
          "ReasoningStart reasoning-r1",
          "ReasoningDelta reasoning-r1 A",
          "ReasoningDelta reasoning-r1 B",
          "ReasoningEnd reasoning-r1",
          "TextStart text-r1",
          "TextDelta text-r1 Hel",
          // Reasoning that resumes after the text is a block of its own again; in a chunk that
          // also holds text, it goes first, as the model wrote it.
          "ReasoningStart reasoning-r1",
          "ReasoningDelta reasoning-r1 C",
          "ReasoningEnd reasoning-r1",
          "TextDelta text-r1 lo",
          "ToolInputStart c1 get",
          "ToolInputDelta c1 {\"a\"",
          "ToolInputDelta c1 :1}",
          "ToolInputEnd c1",
          "ToolCall c1 get {\"a\":1}",
          "TextEnd text-r1",
          "Finish tool-calls tool_calls",
      }));
  EXPECT_EQ(r.finish().usage.input_tokens.total, 3u);
  // The raw usage is written back from the record that was read, not copied from the event, so the
  // three fields the event left out appear as null.
  EXPECT_EQ(json::write(*r.finish().usage.raw),
            R"({"prompt_tokens":3,"completion_tokens":2,"total_tokens":null,)"
            R"("prompt_tokens_details":null,"completion_tokens_details":null})");
}

// A block is named after the response id of its chunk, or after the choice index when the chunk
// has no id: the first chunk has neither and gives reasoning-0, the second has index 2 and gives
// text-2, the third has id "r" and gives reasoning-r. Metadata goes out with the first chunk that
// has something to report, here only a model, and the id arriving later does not send it again.
TEST(XaiStream, BlockIdsCitationsAndMetadataOnce) {
  const HandlerRun r = run({
      R"({"choices":[{"delta":{"reasoning_content":"x"}}],"citations":["https://a"]})",
      R"({"model":"m","choices":[{"index":2,"delta":{"content":"t","tool_calls":[]}}],
          "citations":["https://b"]})",
      R"({"id":"r","choices":[{"delta":{"reasoning_content":"A"}},{"delta":{"reasoning_content":"B"}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
  });
  // The assertions below index up to label 12 and the parts by the same positions, so a wrong
  // count has to stop the test here. The fourteenth label is the Finish.
  ASSERT_EQ(r.labels.size(), 14u) << ::testing::PrintToString(r.labels);
  EXPECT_EQ(r.labels[0], "Source url https://a");
  EXPECT_EQ(r.labels[1], "ReasoningStart reasoning-0");
  EXPECT_EQ(r.labels[2], "ReasoningDelta reasoning-0 x");
  EXPECT_EQ(r.labels[3], R"({"ResponseMetadata":{"id":null,"timestamp":null,"model_id":"m"}})");
  EXPECT_EQ(r.labels[4], "Source url https://b");
  // The block ends under the name it was opened with, although this chunk would name its own
  // blocks by index 2.
  EXPECT_EQ(r.labels[5], "ReasoningEnd reasoning-0");
  EXPECT_EQ(r.labels[6], "TextStart text-2");
  EXPECT_EQ(r.labels[7], "TextDelta text-2 t");
  // Two choices of one response share their block; the second text replaces the first.
  EXPECT_EQ(r.labels[8], "ReasoningStart reasoning-r");
  EXPECT_EQ(r.labels[9], "ReasoningDelta reasoning-r A");
  EXPECT_EQ(r.labels[10], "ReasoningDelta reasoning-r B");
  // The end marker never came, but the finish reason did: the stream closes normally.
  EXPECT_EQ(r.labels[11], "TextEnd text-2");
  EXPECT_EQ(r.labels[12], "ReasoningEnd reasoning-r");
  const auto& a = std::get<core::StreamPart::Source>(r.parts[0]);
  const auto& b = std::get<core::StreamPart::Source>(r.parts[4]);
  // The number in a source id starts after an 11-character prefix. Only the step between the two
  // ids is checked, not the starting number, and the parts between the two sources do not move it.
  EXPECT_EQ(std::stoull(b.id.substr(11)), std::stoull(a.id.substr(11)) + 1);
}

// Chunks may carry `tool_calls: []` beside every delta. Were an empty list taken for the start of
// a tool call, "A" and "B" would land in separate reasoning blocks; here they share one, which
// ends only when the text "t" arrives.
TEST(XaiStream, AnEmptyToolCallListClosesNothing) {
  const HandlerRun r = run({
      R"({"id":"r","choices":[{"delta":{"reasoning_content":"A","tool_calls":[]}}]})",
      R"({"id":"r","choices":[{"delta":{"reasoning_content":"B","tool_calls":[]}}]})",
      R"({"id":"r","choices":[{"delta":{"content":"t","tool_calls":[]}}]})",
      R"({"id":"r","choices":[{"delta":{},"finish_reason":"stop"}]})",
      "[DONE]",
  });
  EXPECT_EQ(r.labels,
            (Labels{R"({"ResponseMetadata":{"id":"r","timestamp":null,"model_id":null}})",
                    "ReasoningStart reasoning-r", "ReasoningDelta reasoning-r A",
                    "ReasoningDelta reasoning-r B", "ReasoningEnd reasoning-r", "TextStart text-r",
                    "TextDelta text-r t", "TextEnd text-r", "Finish stop stop"}));
}

// The request ends with the assistant text "Sure", so a first delta equal to it is an echo and
// gives no text part, though its metadata still goes out. The next delta, "Sure thing", differs
// from the prefill and passes whole, without its common start cut off.
TEST(XaiStream, PrefillEchoAndLateToolCalls) {
  const HandlerRun r = run(
      {
          R"({"id":"r","choices":[{"delta":{"content":"Sure"}}]})",
          R"({"id":"r","choices":[{"delta":{"content":"Sure thing"}}]})",
          R"({"id":"r","choices":[{"delta":{"tool_calls":[{"index":1,"id":"c","function":{"name":"f",
              "arguments":"not json"}}]},"finish_reason":"stop"}]})",
          R"({"id":"r","choices":[{"delta":{"tool_calls":[{"index":1,"id":"d","function":{"name":"g"}}]}}]})",
          "[DONE]",
      },
      R"([{"role":"assistant","content":"Sure"}])");
  // The finish reason closes call c in the same chunk, and arguments that are not JSON are handed
  // out as a JSON string. Call d arrives after the finish reason and reuses index 1, but its new
  // id makes it a new call. It stays open until the end marker, after TextEnd, and its missing
  // arguments become `{}`.
  EXPECT_EQ(r.labels, (Labels{
                          R"({"ResponseMetadata":{"id":"r","timestamp":null,"model_id":null}})",
                          "TextStart text-r",
                          "TextDelta text-r Sure thing",
                          "ToolInputStart c f",
                          "ToolInputDelta c not json",
                          "ToolInputEnd c",
                          "ToolCall c f \"not json\"",
                          "ToolInputStart d g",
                          "TextEnd text-r",
                          "ToolInputEnd d",
                          "ToolCall d g {}",
                          "Finish stop stop",
                      }));
}

TEST(XaiStream, FailuresBecomeOneErrorPartThenTheClosingSequence) {
  struct Case {
    std::string data;
    std::string error;
  };
  // The end marker has to match exactly: with a trailing space it is parsed as JSON and fails, as
  // does empty data. The json_parse entries give only the start of the label, which is why the
  // comparison below is by prefix.
  const Case cases[] = {
      {"[DONE] ", "Error json_parse "},
      {"", "Error json_parse "},
      {R"({"error":"quota","code":"q"})", "Error api_call API call error: quota"},
      {R"({"error":{"message":"m"}})", "Error api_call API call error: m"},
      {R"({"error":{"message":"m","code":500}})", "Error api_call API call error: HTTP 500: m"},
      {R"({"choices":null})",
       "Error invalid_response_data invalid response data: invalid type: null, expected a "
       "sequence"},
  };
  for (const Case& c : cases) {
    // The first chunk gives six labels: metadata, text start and delta, then start, end and call
    // for t, which its finish reason completes. The second gives two, the delta "b" and the start
    // of u. The failure adds the last four, and the "never" chunk is not read because the handler
    // is already done.
    const HandlerRun r = run({
        R"({"id":"r","choices":[{"delta":{"content":"a","tool_calls":[{"id":"t","function":{"name":"f"}}]},
            "finish_reason":"length"}]})",
        R"({"id":"r","choices":[{"delta":{"content":"b","tool_calls":[{"id":"u","function":{"name":"g"}}]}}]})",
        c.data,
        R"({"id":"r","choices":[{"delta":{"content":"never"}}]})",
    });
    // The call the failure left open had no arguments yet: it is ended, not handed out.
    ASSERT_EQ(r.labels.size(), 12u) << c.data << ::testing::PrintToString(r.labels);
    EXPECT_EQ(r.labels[8], "TextEnd text-r");
    EXPECT_EQ(r.labels[9], "ToolInputEnd u");
    EXPECT_EQ(r.labels[10].substr(0, c.error.size()), c.error) << c.data << " " << r.labels[10];
    // A finish reason received before the failure survives it and is still reported by the Finish.
    EXPECT_EQ(r.finish().finish_reason.raw, "length");
  }
  // An error in the stream reads its code as one in the first event does.
  struct Report {
    const char* data;
    std::optional<std::string> code;
    std::optional<std::uint16_t> status;
    bool retryable;
  };
  // A string code is kept as the provider code and a number is not. 429 becomes the status and
  // makes the error retryable, 7 becomes neither status nor code, and "overloaded" is retryable
  // with no status at all.
  for (const Report& c :
       {Report{R"({"error":"quota","code":"q"})", "q", std::nullopt, false},
        Report{R"({"error":"quota","code":429})", std::nullopt, 429, true},
        Report{R"({"error":"quota","code":7})", std::nullopt, std::nullopt, false},
        Report{R"({"error":"busy","code":"overloaded"})", "overloaded", std::nullopt, true}}) {
    const HandlerRun api = run({c.data});
    // No block is open and no metadata has gone out, so the error is the first part. The reference
    // and the pointer taken from it reach into `api.parts` and hold only while `api` lives.
    const auto& error = std::get<core::StreamPart::Error>(api.parts[0]).error;
    const core::ApiCallError* call = error.api_call_error();
    ASSERT_NE(call, nullptr) << c.data;
    EXPECT_EQ(call->response_body, c.data);
    EXPECT_EQ(call->provider_code, c.code) << c.data;
    EXPECT_EQ(call->status_code, c.status) << c.data;
    EXPECT_EQ(call->is_retryable, c.retryable) << c.data;
  }
  // An error object reads as it does in the first event, its message and code kept.
  const HandlerRun other = run({R"({"error":{"message":"m","code":500}})"});
  const core::ApiCallError* call =
      std::get<core::StreamPart::Error>(other.parts[0]).error.api_call_error();
  ASSERT_NE(call, nullptr);
  // The message is kept bare; the "HTTP 500: " seen in the label of the table above is added when
  // the error is rendered.
  EXPECT_EQ(call->message, "m");
  EXPECT_EQ(call->status_code, 500);
  EXPECT_TRUE(call->is_retryable);
}

// The body ends with neither a finish reason nor the end marker. The open text block is closed
// first, then the error comes, and a Finish still ends the sequence, so a reader sees every
// started block end.
TEST(XaiStream, CutBeforeAnyFinishReasonIsAnError) {
  const HandlerRun r = run({R"({"id":"r","choices":[{"delta":{"content":"Hal"}}]})"});
  EXPECT_EQ(r.labels, (Labels{R"({"ResponseMetadata":{"id":"r","timestamp":null,"model_id":null}})",
                              "TextStart text-r", "TextDelta text-r Hal", "TextEnd text-r",
                              "Error api_call API call error: connection closed before the stream "
                              "completed",
                              "Finish other -"}));
}

// An empty id is no response metadata, but it still names the blocks of its chunk.
TEST(XaiStream, AnEmptyResponseIdStillNamesItsBlocks) {
  const HandlerRun r = run({R"({"id":"","choices":[{"delta":{"content":"a"}}]})",
                            R"({"choices":[{"delta":{"content":"b"},"finish_reason":"stop"}]})"});
  // The second chunk has no id and no index, so its text belongs to block 0 and opens text-0 while
  // the block with the empty id stays open. Both end in the order they were opened.
  EXPECT_EQ(r.labels,
            (Labels{"TextStart text-", "TextDelta text- a", "TextStart text-0",
                    "TextDelta text-0 b", "TextEnd text-", "TextEnd text-0", "Finish stop stop"}));
}

// Usage counts replace the earlier ones and are not added up: 1 then 7 gives 7, not 8. The first
// chunk has no choices and the second a choice without a delta, and both are read.
TEST(XaiStream, LaterUsageWins) {
  const HandlerRun r =
      run({R"({"usage":{"prompt_tokens":1}})",
           R"({"usage":{"prompt_tokens":7},"choices":[{"finish_reason":"stop"}]})"});
  EXPECT_EQ(r.finish().usage.input_tokens.total, 7u);
}

}  // namespace
}  // namespace qelvo::providers::xai
