// The Cohere chat stream handler fed scripted events through the kit's closing sequence: which
// parts come out, in which order, and how the stream finishes.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "providers/cohere/detail/chat_stream.hpp"

namespace qelvo::providers::cohere {
namespace {

// Scripts are plain values, so that the tables below can list them. With the default the body ends
// after the last event.
struct Script {
  std::vector<std::string> events;  // each an event's data
  bool body_ends = true;            // false: stop feeding after the events (the handler may finish)
};

// Every part as its JSON text, in order, until the handler finishes or the script runs out.
std::vector<std::string> run(const Script& script) {
  // A new handler for each run, since it carries open blocks, the usage and the finish reason from
  // one event to the next.
  adapter::StreamHandlerPtr<http::SseEvent> handler = make_cohere_stream_handler();
  adapter::PartEmitter out;
  for (const std::string& data : script.events) {
    // Once the stream is finished the remaining events are not fed, as a real reader would stop. A
    // script can therefore end in unreadable text to show that it is not reached.
    if (out.done()) break;
    // The first member is the same "x" for each event, so the handler has to tell the events apart
    // by the `type` inside the data.
    adapter::feed_item<http::SseEvent>(
        *handler, core::Result<http::SseEvent>(http::SseEvent{"x", data, {}, {}}), out);
  }
  // No item stands for the end of the body. This is where a held Finish comes out, or the error of
  // a cut stream.
  if (script.body_ends && !out.done())
    adapter::feed_item<http::SseEvent>(*handler, std::nullopt, out);
  // Parts are taken out only after the feeding is over, so a test sees their order but not which
  // event produced which part.
  std::vector<std::string> parts;
  while (!out.empty())
    parts.push_back(core::stream_part_to_json(out.pop()));
  return parts;
}

// Shorthand for the common case, a body that ends after its last event.
std::vector<std::string> run(std::initializer_list<std::string> events) {
  return run(Script{events, true});
}

// There is no status, code or body to report, because no error came from Cohere. The error is
// marked as retryable, unlike the other errors without a status below.
constexpr const char* kCutStream =
    R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,)"
    R"("message":"connection closed before the stream completed","response_body":null,)"
    R"("request_id":null,"retry_after_ms":null,"is_retryable":true}}}})";

// The billed units differ from the tokens, so a Finish that took its usage from them would not
// match.
constexpr std::string_view kEnd =
    R"({"type":"message-end","delta":{"finish_reason":"COMPLETE","usage":{"billed_units":)"
    R"({"input_tokens":1,"output_tokens":1},"tokens":{"input_tokens":12,"output_tokens":3}}}})";
// What kEnd leads to when no log-probabilities came before it.
const std::string kFinishComplete =
    R"({"Finish":{"finish_reason":{"unified":"stop","raw":"COMPLETE"},"usage":{"input_tokens":)"
    R"({"total":12,"no_cache":12},"output_tokens":{"total":3},"raw":{"input_tokens":12,)"
    R"("output_tokens":3}},"provider_metadata":{"cohere":{}}}})";
// No message-end was read, or it gave neither reason nor usage: the raw reason and both totals are
// null, and the usage has no `raw` member.
const std::string kFinishError =
    R"({"Finish":{"finish_reason":{"unified":"error","raw":null},"usage":{"input_tokens":{"total":null},)"
    R"("output_tokens":{"total":null}},"provider_metadata":{"cohere":{}}}})";

TEST(CohereChatStream, ContentBlocksByIndexToolCallsAndMessageEnd) {
  // An event without an index counts as index 0. Several events are there to produce nothing: a
  // delta with an empty object, a citation-end, a call delta without arguments, a second
  // tool-call-end with no call open, and an event of unknown type. The first content delta carries
  // both a thinking and a text, of which the thinking block takes only its own.
  const std::vector<std::string> parts = run({
      R"({"type":"message-start","id":"r1","delta":{"message":{"role":"assistant"}}})",
      R"({"type":"content-start","delta":{"message":{"content":{"type":"thinking","thinking":""}}}})",
      R"({"type":"content-delta","delta":{"message":{"content":{"thinking":"Hm","text":"no"}}}})",
      R"({"type":"content-end"})",
      R"({"type":"tool-plan-delta","delta":{"message":{"tool_plan":"I will"}}})",
      R"({"type":"content-start","index":2,"delta":{"message":{"content":{"type":"text"}}}})",
      R"({"type":"content-delta","index":2,"delta":{"message":{"content":{"text":""}}}})",
      R"({"type":"content-delta","index":2,"delta":{"message":{"content":{"text":"Hi"}}}})",
      R"({"type":"content-delta","index":2,"delta":{}})",
      R"({"type":"citation-start","index":0,"delta":{"message":{"citations":{"start":0}}}})",
      R"({"type":"citation-end","index":0})",
      R"({"type":"content-end","index":2})",
      R"({"type":"tool-call-start","index":0,"delta":{"message":{"tool_calls":{"id":"t1",)"
      R"("type":"function","function":{"name":"get","arguments":"{\"a\":"}}}}})",
      R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":)"
      R"({"arguments":"1}"}}}}})",
      R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":{}}}}})",
      R"({"type":"tool-call-end","index":0})",
      R"({"type":"tool-call-start","delta":{"message":{"tool_calls":{"id":"t2","function":)"
      R"({"name":"blank","arguments":" \t\n\u00a0"}}}}})",
      R"({"type":"tool-call-end"})",
      R"({"type":"tool-call-start","delta":{"message":{"tool_calls":{"id":"t3","function":)"
      R"({"name":"bad","arguments":" {oops "}}}}})",
      R"({"type":"tool-call-end"})",
      R"({"type":"tool-call-end"})",
      R"({"type":"some-future-event","index":3,"delta":{"message":{"x":[1]}}})",
      std::string(kEnd),
  });
  // Reasoning ids have a prefix while text ids are the bare index. An empty text delta is passed
  // on, but the empty thinking in a content-start gives no delta. Arguments are joined before they
  // are parsed, so `{"a":` and `1}` make one object. Blank arguments, including the no-break
  // space, give {}, and text that does not parse is kept with its spaces. The deltas still show
  // the arguments just as they arrived.
  const std::vector<std::string> expected = {
      R"({"ResponseMetadata":{"id":"r1","timestamp":null,"model_id":null}})",
      R"({"ReasoningStart":{"id":"reasoning-0","provider_metadata":null}})",
      R"({"ReasoningDelta":{"id":"reasoning-0","delta":"Hm","provider_metadata":null}})",
      R"({"ReasoningEnd":{"id":"reasoning-0","provider_metadata":null}})",
      // The tool plan is a text block of its own, marked as the plan, ended by the content.
      R"({"TextStart":{"id":"tool-plan","provider_metadata":{"cohere":{"toolPlan":true}}}})",
      R"({"TextDelta":{"id":"tool-plan","delta":"I will"}})",
      R"({"TextEnd":{"id":"tool-plan"}})",
      R"({"TextStart":{"id":"2"}})",
      R"({"TextDelta":{"id":"2","delta":""}})",
      R"({"TextDelta":{"id":"2","delta":"Hi"}})",
      // A citation is the source the reply's citation would be, where it arrives.
      R"({"Source":{"id":"citation-0","source_type":"document","url":null,"title":"Document",)"
      R"("provider_metadata":{"cohere":{"start":0}}}})",
      R"({"TextEnd":{"id":"2"}})",
      R"({"ToolInputStart":{"id":"t1","tool_name":"get"}})",
      R"({"ToolInputDelta":{"id":"t1","delta":"{\"a\":"}})",
      R"({"ToolInputDelta":{"id":"t1","delta":"1}"}})",
      R"({"ToolInputEnd":{"id":"t1"}})",
      R"({"ToolCall":{"tool_call_id":"t1","tool_name":"get","input":{"a":1}}})",
      R"({"ToolInputStart":{"id":"t2","tool_name":"blank"}})",
      "{\"ToolInputDelta\":{\"id\":\"t2\",\"delta\":\" \\t\\n\xC2\xA0\"}}",
      R"({"ToolInputEnd":{"id":"t2"}})",
      R"({"ToolCall":{"tool_call_id":"t2","tool_name":"blank","input":{}}})",
      R"({"ToolInputStart":{"id":"t3","tool_name":"bad"}})",
      R"({"ToolInputDelta":{"id":"t3","delta":" {oops "}})",
      R"({"ToolInputEnd":{"id":"t3"}})",
      R"({"ToolCall":{"tool_call_id":"t3","tool_name":"bad","input":" {oops "}})",
      kFinishComplete,
  };
  EXPECT_EQ(parts, expected);
}

TEST(CohereChatStream, TextDeltasGiveTheSamePartsWhicheverReaderTakesThem) {
  // Each second delta has a shape that only the full parse reads.
  const std::vector<std::string> parts = run({
      R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"thinking":"a"}}}})",
      R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"thinking":"b","n":[1]}}}})",
      R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"text":"c"}}}})",
      R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"text":"d"}}},"logprobs":{"token_ids":[1]}})",
      R"({"type":"content-delta","delta":{"message":{"content":{"text":"e","thinking":null}}}})",
      R"({"type":"content-delta","delta":{"message":{"content":{"text":"f","thinking":7}}}})",
      std::string(kEnd),
  });
  // Blocks are told apart by kind as well as by index: the text at index 1 opens its own block
  // while reasoning-1 stays open. At the end they close in the order they were opened.
  const std::vector<std::string> expected = {
      R"({"ReasoningStart":{"id":"reasoning-1","provider_metadata":null}})",
      R"({"ReasoningDelta":{"id":"reasoning-1","delta":"a","provider_metadata":null}})",
      R"({"ReasoningDelta":{"id":"reasoning-1","delta":"b","provider_metadata":null}})",
      R"({"TextStart":{"id":"1"}})",
      R"({"TextDelta":{"id":"1","delta":"c"}})",
      R"({"TextDelta":{"id":"1","delta":"d"}})",
      R"({"TextStart":{"id":"0"}})",
      R"({"TextDelta":{"id":"0","delta":"e"}})",
      R"({"TextDelta":{"id":"0","delta":"f"}})",
      R"({"ReasoningEnd":{"id":"reasoning-1","provider_metadata":null}})",
      R"({"TextEnd":{"id":"1"}})",
      R"({"TextEnd":{"id":"0"}})",
      // The delta's log-probabilities, which only the full parse reads.
      R"({"Finish":{"finish_reason":{"unified":"stop","raw":"COMPLETE"},"usage":{"input_tokens":)"
      R"({"total":12,"no_cache":12},"output_tokens":{"total":3},"raw":{"input_tokens":12,)"
      R"("output_tokens":3}},"provider_metadata":{"cohere":{"logprobs":[{"token_ids":[1]}]}}}})",
  };
  EXPECT_EQ(parts, expected);
}

TEST(CohereChatStream, ALaterMessageEndReplacesWhatItCarries) {
  // The Finish is held back until the stream ends, or else the second message-end would come too
  // late to change it.
  const std::vector<std::string> parts =
      run({std::string(kEnd), R"({"type":"message-end","delta":{"finish_reason":"MAX_TOKENS"}})"});
  // Exactly one Finish, and no parts before it, since no block was ever opened.
  ASSERT_EQ(parts.size(), 1u);
  // The reason is the later one, while the usage of 12 and 3 survives from the first, because the
  // second message-end has none.
  EXPECT_EQ(parts[0], R"({"Finish":{"finish_reason":{"unified":"length","raw":"MAX_TOKENS"},)"
                      R"("usage":{"input_tokens":{"total":12,"no_cache":12},"output_tokens":)"
                      R"({"total":3},"raw":{"input_tokens":12,"output_tokens":3}},)"
                      R"("provider_metadata":{"cohere":{}}}})");
  // A message-end without a delta ends the answer too, with the defaults.
  EXPECT_EQ(
      run({R"({"type":"message-end"})"}).back(),
      R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},"usage":{"input_tokens":)"
      R"({"total":null},"output_tokens":{"total":null}},"provider_metadata":{"cohere":{}}}})");
}

TEST(CohereChatStream, BlocksStayBalancedWhenEventsArriveOutOfOrder) {
  // Thinking then text without an end between them; each end closes its own index, and what is
  // left open is closed before the Finish.
  const std::vector<std::string> parts = run({
      R"({"type":"content-start","delta":{"message":{"content":{"type":"thinking"}}}})",
      R"({"type":"content-start","index":1})",
      R"({"type":"content-end","index":1})",
      R"({"type":"content-end","index":7})",
      R"({"type":"content-delta","index":3,"delta":{"message":{"content":{"text":"x"}}}})",
      R"({"type":"tool-call-start","delta":{"message":{"tool_calls":{"id":"a","function":{"name":"f"}}}}})",
      R"({"type":"tool-call-start","delta":{"message":{"tool_calls":{"id":"b","function":{"name":"g","arguments":"[1]"}}}}})",
      std::string(kEnd),
  });
  // Only one call is open at a time: the start of b first ends a, whose missing arguments become
  // {}. Blocks left open at the end are closed first, then the open call, which is still delivered
  // in full. Its arguments `[1]` are valid JSON and stay an array.
  const std::vector<std::string> expected = {
      R"({"ReasoningStart":{"id":"reasoning-0","provider_metadata":null}})",
      R"({"TextStart":{"id":"1"}})",
      R"({"TextEnd":{"id":"1"}})",
      R"({"TextStart":{"id":"3"}})",
      R"({"TextDelta":{"id":"3","delta":"x"}})",
      R"({"ToolInputStart":{"id":"a","tool_name":"f"}})",
      R"({"ToolInputEnd":{"id":"a"}})",
      R"({"ToolCall":{"tool_call_id":"a","tool_name":"f","input":{}}})",
      R"({"ToolInputStart":{"id":"b","tool_name":"g"}})",
      R"({"ToolInputDelta":{"id":"b","delta":"[1]"}})",
      R"({"ReasoningEnd":{"id":"reasoning-0","provider_metadata":null}})",
      R"({"TextEnd":{"id":"3"}})",
      R"({"ToolInputEnd":{"id":"b"}})",
      R"({"ToolCall":{"tool_call_id":"b","tool_name":"g","input":[1]}})",
      kFinishComplete,
  };
  EXPECT_EQ(parts, expected);
}

TEST(CohereChatStream, FailuresEndTheStreamWithOneErrorAndAnErrorFinish) {
  // Sent first in each script so that a block is open when the failure comes, and closing it can
  // be checked.
  const std::string delta =
      R"({"type":"content-delta","delta":{"message":{"content":{"text":"a"}}}})";
  struct Case {
    Script script;
    std::string error;  // the Error part
  };
  // An `error` member makes the event an error whatever its type says, and so does a message
  // without a type. The type is reported as the code only when it is "error", and the event's text
  // is kept as the response body. The 503 makes its error retryable, while those without a status
  // are not. In the first script a good delta follows the bad text, to show that nothing after the
  // failure is read.
  const Case cases[] = {
      {{{delta, "not json", delta}},
       R"({"Error":{"error":{"JsonParse":"expected ident at line 1 column 2"}}})"},
      {{{delta, R"({"index":1})"}},
       R"({"Error":{"error":{"InvalidResponseData":"missing field `type` at line 1 column 11"}}})"},
      {{{delta, R"({"type":"content-end","index":-1})"}},
       R"({"Error":{"error":{"InvalidResponseData":"invalid value: integer `-1`, expected u32 at line 1 column 32"}}})"},
      {{{delta, R"({"type":"error","message":"overloaded","code":503})"}},
       R"({"Error":{"error":{"ApiCall":{"status_code":503,"provider_code":"error","message":"overloaded",)"
       R"("response_body":"{\"type\":\"error\",\"message\":\"overloaded\",\"code\":503}","request_id":null,)"
       R"("retry_after_ms":null,"is_retryable":true}}}})"},
      {{{delta, R"({"message":"invalid request: too long"})"}},
       R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,)"
       R"("message":"invalid request: too long","response_body":"{\"message\":\"invalid request: too long\"}",)"
       R"("request_id":null,"retry_after_ms":null,"is_retryable":false}}}})"},
      {{{delta, R"({"type":"content-delta","error":"boom"})"}},
       R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,"message":"boom",)"
       R"("response_body":"{\"type\":\"content-delta\",\"error\":\"boom\"}","request_id":null,)"
       R"("retry_after_ms":null,)"
       R"("is_retryable":false}}}})"},
      // The body ends before message-end: a cut stream, never a clean stop, even when the end
      // marker came (Cohere sends it only after message-end, so something between cut it).
      {{{delta}}, kCutStream},
      {{{delta, "[DONE]"}}, kCutStream},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> parts = run(c.script);
    // The open text is closed before the error is reported, and a Finish still follows, so a
    // consumer sees balanced blocks and one end in each case.
    const std::vector<std::string> expected = {R"({"TextStart":{"id":"0"}})",
                                               R"({"TextDelta":{"id":"0","delta":"a"}})",
                                               R"({"TextEnd":{"id":"0"}})", c.error, kFinishError};
    EXPECT_EQ(parts, expected) << c.script.events.back();
  }
}

// How Cohere ends an answer: "message-end", then "[DONE]" as a bare data line, which ends the
// stream as the answer's end and is never read as an event; a marker before message-end is passed
// over, and the answer after it read. A "message-end" that reports an error
// ends in that error, with Cohere's text and its own reason; a usage without tokens is empty.
TEST(CohereChatStream, TheWaysAnAnswerEnds) {
  const std::string delta =
      R"({"type":"content-delta","delta":{"message":{"content":{"text":"a"}}}})";
  // The opening that all the cases share; the tables list only what comes after it.
  const std::string text_parts[] = {R"({"TextStart":{"id":"0"}})",
                                    R"({"TextDelta":{"id":"0","delta":"a"}})"};
  const std::string text_end = R"({"TextEnd":{"id":"0"}})";
  // The end of a Finish from the usage onwards, so that a case can put its own finish reason in
  // front.
  const std::string empty_usage = R"("usage":{"input_tokens":{"total":null},"output_tokens":)"
                                  R"({"total":null}},"provider_metadata":{"cohere":{}}}})";
  struct Case {
    // Used as the trace text, because the scripts are hard to tell apart in a failure message.
    const char* name;
    Script script;
    std::vector<std::string> tail;  // the parts after the text delta
  };
  // Two scripts never end the body, so their Finish can only come from the marker, and the "not
  // json" behind it would turn into a parse error if it were read. An error inside message-end
  // sets the unified reason to error even when no reason is given, and then the raw one is null,
  // as in kFinishError. A usage without tokens gives null totals and no `raw`, not zeros.
  const Case cases[] = {
      {"message-end, then [DONE], then nothing is read",
       {{delta, std::string(kEnd), "[DONE]", "not json"}, false},
       {text_end, kFinishComplete}},
      {"[DONE] with the body ending after it",
       {{delta, std::string(kEnd), "[DONE]"}},
       {text_end, kFinishComplete}},
      {"a marker before the answer, and one after it",
       {{"[DONE]", delta, "[DONE]", std::string(kEnd), "[DONE]", "not json"}, false},
       {text_end, kFinishComplete}},
      {"a usage without tokens",
       {{delta, R"({"type":"message-end","delta":{"finish_reason":"COMPLETE","usage":{}}})",
         "[DONE]"}},
       {text_end,
        R"({"Finish":{"finish_reason":{"unified":"stop","raw":"COMPLETE"},)" + empty_usage}},
      {"an answer Cohere could not give",
       {{delta,
         R"({"type":"message-end","delta":{"finish_reason":"ERROR","usage":{},)"
         R"("error":"No valid response generated. Please try again."}})",
         "[DONE]"}},
       {text_end,
        R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,)"
        R"("message":"No valid response generated. Please try again.","response_body":)"
        R"("{\"type\":\"message-end\",\"delta\":{\"finish_reason\":\"ERROR\",\"usage\":{},)"
        R"(\"error\":\"No valid response generated. Please try again.\"}}","request_id":null,)"
        R"("retry_after_ms":null,"is_retryable":false}}}})",
        R"({"Finish":{"finish_reason":{"unified":"error","raw":"ERROR"},)" + empty_usage}},
      {"an error without a reason",
       {{delta, R"({"type":"message-end","delta":{"error":"gone"}})"}},
       {text_end,
        R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":null,"message":"gone",)"
        R"("response_body":"{\"type\":\"message-end\",\"delta\":{\"error\":\"gone\"}}",)"
        R"("request_id":null,"retry_after_ms":null,)"
        R"("is_retryable":false}}}})",
        kFinishError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is compared, opening included, so an extra part anywhere fails the case.
    std::vector<std::string> expected(std::begin(text_parts), std::end(text_parts));
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(run(c.script), expected);
  }
}

// This check looks at one event on its own, without a stream handler, so an error can be returned
// before any part has been produced.
TEST(CohereChatStream, AnErrorObjectAsTheFirstFrameFailsTheCall) {
  // The object has a message but no type, the same shape that the handler treats as an error in
  // the middle of a stream.
  auto error = cohere_first_frame_error(http::SseEvent{{}, R"({"message":"bad key"})", {}, {}});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->to_string().find("bad key") != std::string::npos, true) << error->to_string();
  // A regular first event gives no error, although it is also an object with a type and an id.
  EXPECT_FALSE(
      cohere_first_frame_error(http::SseEvent{{}, R"({"type":"message-start","id":"x"})", {}, {}}));
  // Text that does not parse is not reported here. The stream handler gives a JsonParse error for
  // the same text when it is fed.
  EXPECT_FALSE(cohere_first_frame_error(http::SseEvent{{}, "not json", {}, {}}));
}

}  // namespace
}  // namespace qelvo::providers::cohere
