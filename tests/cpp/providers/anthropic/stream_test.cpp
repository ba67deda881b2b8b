// The stream handler fed scripted events through the kit's closing sequence: which parts come
// out, in which order, and how the stream ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "core/types/stream_part.hpp"
#include "provider_utils/adapter/event_part_stream.hpp"
#include "providers/anthropic/protocol.hpp"
#include "providers/anthropic/stream.hpp"

namespace qelvo::providers::anthropic {
namespace {

// Every part as compact JSON, the Finish too; nothing is fed after the stream is done.
std::vector<std::string> run(const std::vector<std::string>& events, ToolNameMapping names = {}) {
  // A new handler and emitter for each run, so blocks, tool calls and usage collected by one
  // script cannot leak into the next.
  AnthropicStreamHandler handler(std::move(names));
  adapter::PartEmitter out;
  for (const std::string& data : events) {
    // A script may hold events past the end of the stream. Once the emitter reports done they are
    // left unfed, which is how the first test's delta after message_stop adds no part.
    if (out.done()) break;
    http::SseEvent event;
    event.data = data;
    // The event goes in as a successful Result, the form in which a transport would hand over an
    // event it has read. A failed read is not scripted through this helper.
    adapter::feed_item<http::SseEvent>(handler, core::Result<http::SseEvent>(std::move(event)),
                                       out);
  }
  // The empty optional tells the handler that its source has ended. It is fed only when no event
  // has finished the stream: a script ending in message_stop skips it, while the cut script in
  // EndsWithOneErrorFinish gets its Error and Finish from here.
  if (!out.done()) adapter::feed_item<http::SseEvent>(handler, std::nullopt, out);
  std::vector<std::string> parts;
  // Parts are taken out only after all feeding is over, front first, so the vector keeps the order
  // in which they were emitted. Each pop shortens the queue, which ends the loop.
  while (!out.empty())
    parts.push_back(json::to_text(out.pop()));
  return parts;
}

// The counts matter to every expected Finish: 10 input tokens are written into finish() below, and
// the 1 output token is the count a test must expect when its script has no message_delta with a
// newer one.
const std::string kStart =
    R"({"type":"message_start","message":{"id":"msg_1","model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}})";
const std::string kStop = R"({"type":"message_stop"})";
// What kStart alone turns into: the id and model are taken over, and the timestamp stays null
// because the event carries none.
const std::string kMetadata =
    R"({"ResponseMetadata":{"id":"msg_1","timestamp":null,"model_id":"claude-x"}})";

// The start's input counts with the last reported output count, in the counts and the raw usage.
std::string finish(std::string_view reason, int output_tokens) {
  // One number fills two places, the converted total and the raw usage, so a handler that updated
  // just one of them would fail the comparison. The reason is pasted in as JSON, not as a string:
  // callers pass a whole object such as {"unified":"stop","raw":null}.
  const std::string output = std::to_string(output_tokens);
  return std::string(R"({"Finish":{"finish_reason":)") + std::string(reason) +
         R"(,"usage":{"input_tokens":{"total":10,"no_cache":10,"cache_read":0,"cache_write":0},"output_tokens":{"total":)" +
         output + R"(},"raw":{"input_tokens":10,"output_tokens":)" + output +
         R"(,"output_tokens_details":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null}},"provider_metadata":null}})";
}

// A plain text block from start to stop. The block index 0 becomes the part id "0", ping leaves no
// trace, and the second delta reads the same with its members in another order and no type inside.
// The message_delta raises the output count from the start's 1 to 5, and its end_turn becomes the
// unified reason stop with the raw text kept beside it.
TEST(AnthropicStream, TextBlockWithUsageAndStopReason) {
  EXPECT_EQ(
      run({kStart, R"({"type":"ping"})",
           R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"A"}})",
           R"({"index":0,"delta":{"text":"B"},"type":"content_block_delta"})",
           R"({"type":"content_block_stop","index":0})",
           R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})",
           kStop, R"({"type":"content_block_delta","index":0,"delta":{"text":"late"}})"}),
      (std::vector<std::string>{
          kMetadata, R"({"TextStart":{"id":"0"}})", R"({"TextDelta":{"id":"0","delta":"A"}})",
          R"({"TextDelta":{"id":"0","delta":"B"}})", R"({"TextEnd":{"id":"0"}})",
          finish(R"({"unified":"stop","raw":"end_turn"})", 5)}));
}

// Blocks of several kinds, told apart by index. Signature pieces give no part of their own: "A"
// and "B" are joined and leave as "AB" on the ReasoningEnd. Block 1 has a signature but no
// thinking text and yields no parts at all. Tool input pieces are passed on as they come and
// parsed together at the stop, "[1," and "2]" giving [1,2]; the empty first piece is skipped. A
// delta for the unopened index 9 still comes out as text, but its stop does not. Without a
// message_delta the finish is stop with a null raw reason.
TEST(AnthropicStream, ThinkingToolInputAndOrphanDeltas) {
  EXPECT_EQ(
      run({kStart,
           R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
           R"({"type":"content_block_delta","index":0,"delta":{"thinking":"t"}})",
           R"({"type":"content_block_delta","index":0,"delta":{"signature":"A"}})",
           R"({"type":"content_block_delta","index":0,"delta":{"signature":"B"}})",
           R"({"type":"content_block_stop","index":0})",
           R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":""}})",
           R"({"type":"content_block_delta","index":1,"delta":{"signature":"S"}})",
           R"({"type":"content_block_stop","index":1})",
           R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"tu","name":"f","input":{}}})",
           R"({"type":"content_block_delta","index":2,"delta":{"partial_json":""}})",
           R"({"type":"content_block_delta","index":2,"delta":{"partial_json":"[1,"}})",
           R"({"type":"content_block_delta","index":2,"delta":{"partial_json":"2]"}})",
           R"({"type":"content_block_stop","index":2})",
           R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"t2","name":"g","input":{}}})",
           R"({"type":"content_block_delta","index":3,"delta":{"partial_json":"{\"a\":"}})",
           R"({"type":"content_block_stop","index":3})",
           R"({"type":"content_block_delta","index":9,"delta":{"text":"orphan"}})",
           R"({"type":"content_block_stop","index":9})",
           R"({"type":"content_block_start","index":4,"content_block":{"type":"redacted_thinking","data":"xx"}})",
           R"({"type":"content_block_stop","index":4})",
           kStop}),
      (std::vector<std::string>{
          kMetadata, R"({"ReasoningStart":{"id":"0","provider_metadata":null}})",
          R"({"ReasoningDelta":{"id":"0","delta":"t","provider_metadata":null}})",
          R"({"ReasoningEnd":{"id":"0","provider_metadata":{"anthropic":{"signature":"AB"}}}})",
          R"({"ToolInputStart":{"id":"tu","tool_name":"f"}})",
          R"({"ToolInputDelta":{"id":"tu","delta":"[1,"}})",
          R"({"ToolInputDelta":{"id":"tu","delta":"2]"}})", R"({"ToolInputEnd":{"id":"tu"}})",
          R"({"ToolCall":{"tool_call_id":"tu","tool_name":"f","input":[1,2]}})",
          R"({"ToolInputStart":{"id":"t2","tool_name":"g"}})",
          R"({"ToolInputDelta":{"id":"t2","delta":"{\"a\":"}})", R"({"ToolInputEnd":{"id":"t2"}})",
          // Input that does not parse is handed on as its text, never replaced by {}.
          R"({"ToolCall":{"tool_call_id":"t2","tool_name":"g","input":"{\"a\":"}})",
          R"({"TextDelta":{"id":"9","delta":"orphan"}})",
          R"({"ReasoningStart":{"id":"4","provider_metadata":{"anthropic":{"redactedData":"xx"}}}})",
          R"({"ReasoningEnd":{"id":"4","provider_metadata":null}})",
          finish(R"({"unified":"stop","raw":null})", 1)}));
}

// Deltas give the same parts whether they are read plainly or parsed whole: a member object the
// plain reader does not know sends every event the full way.
TEST(AnthropicStream, PlainAndParsedDeltasGiveTheSameParts) {
  // The script mixes deltas with and without an inner type, null and empty strings, reordered
  // members, a non-ASCII letter and an index that was never opened, so that both ways of reading
  // meet each of these.
  const std::vector<std::string> events = {
      kStart,
      R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"t"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"signature":"S","thinking":null}})",
      R"({"type":"content_block_stop","index":0})",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu","name":"f","input":{}}})",
      R"({"type":"content_block_delta","index":1,"delta":{"partial_json":""}})",
      R"({"type":"content_block_delta","index":1,"delta":{"partial_json":"[1]"}})",
      R"({"type":"content_block_stop","index":1})",
      R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})",
      R"({"delta":{"text":"A é","type":"text_delta"},"index":2,"type":"content_block_delta"})",
      R"({"type":"content_block_delta","index":2,"delta":{"text":""}})",
      R"({"type":"content_block_delta","index":7,"delta":{"text":"orphan"}})",
      R"({"type":"content_block_stop","index":2})",
      kStop};
  std::vector<std::string> parsed;
  // Cuts the closing brace and puts it back behind an extra member: {"type":"message_stop"}
  // becomes {"type":"message_stop","x":{}}. This needs every event above to end in its brace, with
  // no space after it.
  for (const std::string& e : events)
    parsed.push_back(e.substr(0, e.size() - 1) + R"(,"x":{}})");
  const std::vector<std::string> parts = run(events);
  // Keeps the comparison below from passing on two equally short lists. The 14 are one metadata
  // part, three for reasoning, four for the tool (start, one delta, end, call), five for text and
  // the Finish. The text five include a delta for the empty string, which is passed on, whereas
  // the empty partial_json is not.
  EXPECT_EQ(parts.size(), 14u);
  EXPECT_EQ(parts, run(parsed));
}

// A server or MCP call streams its input in deltas after a start with an empty one; a call whose
// start holds the whole input keeps it. Neither yields tool-input parts.
TEST(AnthropicStream, ServerToolsAndMcpUnderCallerNames) {
  // Two provider names are given caller names; the others in the script, such as code_execution
  // and lookup, are not in the map and must come out unchanged.
  ToolNameMapping names;
  names.provider_to_caller["web_search"] = "search";
  names.provider_to_caller["tool_search_tool_bm25"] = "finder";
  // The result blocks need no stop event, since their content is complete in the start. The call
  // s1 gathers its input from deltas, "{\"q\":" and "1}" making {"q":1}, while m1 brings {"k":2}
  // in its start and has no deltas. Results s2, s3 and zz answer calls that never appear in this
  // stream.
  auto parts = run(
      {kStart,
       R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"s1","name":"web_search","input":{}}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
       R"({"type":"content_block_stop","index":0})",
       R"({"type":"content_block_start","index":1,"content_block":{"type":"web_search_tool_result","tool_use_id":"s1","content":{"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}}})",
       R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_search_tool_result","tool_use_id":"s2","content":{"tool_references":[{"type":"tool_reference","tool_name":"x"}]}}})",
       R"({"type":"content_block_start","index":3,"content_block":{"type":"code_execution_tool_result","tool_use_id":"s3","content":{"type":"code_execution_result","stdout":"1","stderr":"","return_code":0}}})",
       R"({"type":"content_block_start","index":4,"content_block":{"type":"mcp_tool_use","id":"m1","name":"lookup","server_name":"srv","input":{"k":2}}})",
       R"({"type":"content_block_stop","index":4})",
       R"({"type":"content_block_start","index":5,"content_block":{"type":"mcp_tool_result","tool_use_id":"m1","content":"ok"}})",
       R"({"type":"content_block_start","index":6,"content_block":{"type":"mcp_tool_result","tool_use_id":"zz","is_error":true,"content":null}})",
       R"({"type":"content_block_start","index":7,"content_block":{"type":"future_block"}})",
       kStop},
      names);
  // The m1 result takes its tool name and server name from the earlier call, as its own block
  // carries neither; zz has no call to look up, so its name is empty and it has no provider
  // metadata. The s1 result is an error by its content type alone, without an is_error member.
  // Keys are rewritten on the way (error_code to errorCode, tool_name to toolName), code execution
  // gains an empty content list, and the unknown future_block yields nothing.
  EXPECT_EQ(
      parts,
      (std::vector<std::string>{
          kMetadata,
          R"({"ToolCall":{"tool_call_id":"s1","tool_name":"search","input":{"q":1},"provider_executed":true}})",
          R"({"ToolResult":{"tool_call_id":"s1","tool_name":"search","result":{"type":"web_search_tool_result_error","errorCode":"max_uses_exceeded"},"is_error":true}})",
          R"({"ToolResult":{"tool_call_id":"s2","tool_name":"finder","result":[{"type":"tool_reference","toolName":"x"}]}})",
          R"({"ToolResult":{"tool_call_id":"s3","tool_name":"code_execution","result":{"type":"code_execution_result","stdout":"1","stderr":"","return_code":0,"content":[]}}})",
          R"({"ToolCall":{"tool_call_id":"m1","tool_name":"lookup","input":{"k":2},"provider_executed":true,"dynamic":true,"provider_metadata":{"anthropic":{"type":"mcp-tool-use","serverName":"srv"}}}})",
          R"({"ToolResult":{"tool_call_id":"m1","tool_name":"lookup","result":"ok","dynamic":true,"provider_metadata":{"anthropic":{"type":"mcp-tool-use","serverName":"srv"}}}})",
          R"({"ToolResult":{"tool_call_id":"zz","tool_name":"","result":null,"is_error":true,"dynamic":true}})",
          finish(R"({"unified":"stop","raw":null})", 1)}));
}

// The two search tools share a result kind: a result is named as the call it answers, and one
// whose call is unknown as the search tool the caller declared.
TEST(AnthropicStream, ToolSearchResultsTakeTheNameOfTheirCall) {
  // The result block shared by all cases. Its ID is replaced below, either by the id of the call
  // that was sent or by one that matches no call.
  const std::string result_of =
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_search_tool_result","tool_use_id":"ID","content":{"type":"tool_search_tool_search_result","tool_references":[]}}})";
  // One stream per case. As the declared names map to themselves, the expected name can be
  // compared with the provider's directly.
  struct Case {
    const char* what;
    std::vector<std::string> declared;  // provider names, declared under their own names
    std::string call;                   // the server tool call's name; empty: no call
    std::string expected;
  };
  // The second case is the one that needs the call: with both tools declared, the declaration
  // alone cannot say which of them answered. In the third there is no call, so the declared tool
  // is all there is to go by.
  const std::vector<Case> cases = {
      {"bm25 under its own name",
       {"tool_search_tool_bm25"},
       "tool_search_tool_bm25",
       "tool_search_tool_bm25"},
      {"both declared, regex called",
       {"tool_search_tool_bm25", "tool_search_tool_regex"},
       "tool_search_tool_regex",
       "tool_search_tool_regex"},
      {"no call, bm25 declared", {"tool_search_tool_bm25"}, "", "tool_search_tool_bm25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolNameMapping names;
    for (const std::string& name : c.declared) {
      // Both directions are filled, so that the mapping is consistent whichever way a name is
      // looked up.
      names.provider_to_caller[name] = name;
      names.caller_to_provider[name] = name;
    }
    std::vector<std::string> events = {kStart};
    if (!c.call.empty()) {
      // The call has to come before its result in the script, because the result finds its name
      // through the id s1 seen here.
      events.push_back(
          R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"s1","name":")" +
          c.call + R"(","input":{"query":"w"}}})");
      events.push_back(R"({"type":"content_block_stop","index":0})");
    }
    std::string result = result_of;
    // The search is case-sensitive, so it passes over the lowercase tool_use_id and finds the
    // uppercase ID after it.
    result.replace(result.find("ID"), 2, c.call.empty() ? "zz" : "s1");
    events.push_back(result);
    events.push_back(kStop);
    const std::vector<std::string> parts = run(events, names);
    // The message_stop adds just the Finish, so the result is the part before the last. With fewer
    // than two parts the unsigned subtraction would wrap, and at() throws there instead of reading
    // outside the vector.
    const std::string& part = parts.at(parts.size() - 2);
    // The closing quote belongs to the searched text, so a longer name that merely begins with the
    // expected one does not match.
    EXPECT_NE(part.find(R"("tool_name":")" + c.expected + '"'), std::string::npos) << part;
  }
}

// Both ways to fail, an error event and a missing message_stop, end in an Error followed by one
// Finish, and a message_stop after the error adds nothing.
TEST(AnthropicStream, EndsWithOneErrorFinish) {
  // The token totals are null even though kStart had already reported 10 input tokens: a failed
  // stream does not pass on partial usage as if it were the final count.
  const std::string error_finish =
      R"({"Finish":{"finish_reason":{"unified":"error","raw":null},"usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"provider_metadata":null}})";
  // The Error part repeats this text, escaped, as its response_body. It carries no HTTP status,
  // hence the null status_code, and is retryable on the strength of overloaded_error alone.
  const std::string event =
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  EXPECT_EQ(
      run({kStart, event, kStop}),
      (std::vector<std::string>{
          kMetadata,
          R"({"Error":{"error":{"ApiCall":{"status_code":null,"provider_code":"overloaded_error","message":"Overloaded","response_body":")" +
              std::string(
                  R"({\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}})") +
              R"(","request_id":null,"retry_after_ms":null,"is_retryable":true}}}})",
          error_finish}));
  // The body ends after message_delta without message_stop: a cut stream, not a clean stop.
  auto cut = run({kStart, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"});
  // Metadata, Error and Finish. The check is an ASSERT because the lines below index into the
  // vector.
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_NE(cut[1].find("connection closed before the stream completed"), std::string::npos);
  // The end_turn reported before the cut is not used: the finish reason is error, with a null raw
  // value.
  EXPECT_EQ(cut[2], error_finish);
}

// The first event is judged by the protocol itself, without a stream handler. An error event is
// turned into an error although the reply's status is 200, while a message_start gives none and so
// lets the stream go ahead.
TEST(AnthropicStream, FirstFrameError) {
  const MessagesProtocol protocol("claude-sonnet-4-5");
  const core::HeaderMap headers;
  const adapter::StreamReply head{200, headers};
  http::SseEvent refused;
  refused.data = R"({"type":"error","error":{"type":"overloaded_error","message":"bad"}})";
  auto error = protocol.first_frame_error(refused, head);
  // Must stop the test on failure, since the checks below dereference the optional.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->api_call_error()->message, "bad");
  EXPECT_EQ(error->api_call_error()->provider_code, "overloaded_error");
  EXPECT_TRUE(error->api_call_error()->is_retryable);
  http::SseEvent start;
  start.data = kStart;
  EXPECT_FALSE(protocol.first_frame_error(start, head).has_value());
}

// Error reports in foreign shapes, where the error is a bare string and the HTTP code sits at the
// top level as either code or status. Both shapes must give the same Error part.
TEST(AnthropicStream, AReportInAnEventAnthropicDoesNotSendFailsTheStream) {
  // A gateway's report after the text began, untyped or with a text error.
  for (const std::string event : {R"({"error":"quota exceeded","code":429})",
                                  R"({"type":"error","error":"quota exceeded","status":429})"}) {
    SCOPED_TRACE(event);
    const std::vector<std::string> parts = run({kStart, event, kStop});
    // Metadata, Error and Finish again; the kStop after the report must not add a second ending.
    ASSERT_EQ(parts.size(), 3u);
    // Either member supplies the 429. The provider_code is null because a text error has no type
    // of its own to report.
    EXPECT_NE(parts[1].find(R"("status_code":429,"provider_code":null,"message":"quota exceeded")"),
              std::string::npos)
        << parts[1];
    // Here the status decides: 429 marks the error as retryable without any known error type.
    EXPECT_NE(parts[1].find(R"("is_retryable":true)"), std::string::npos) << parts[1];
  }
}

}  // namespace
}  // namespace qelvo::providers::anthropic
