// The ConverseStream handler fed scripted event-stream messages: which parts come out, in order.

#include "providers/bedrock/stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/types/stream_part.hpp"
#include "providers/bedrock/wire.hpp"
#include "testing/damaged_texts.hpp"

namespace qelvo::providers::bedrock {
namespace {

// Builds a header of string type: the text goes in the fourth member, and the number before it is
// left at 0.
aws::EventStreamHeader text_header(std::string name, std::string value) {
  return {std::move(name), aws::HeaderType::String, 0, std::move(value)};
}

// An ordinary message: ":event-type" names the event and the payload is its JSON text. The payload
// is passed through unchecked, so a test can also send text that is no JSON.
aws::EventStreamMessage event(std::string type, std::string payload) {
  return {{text_header(":event-type", std::move(type)), text_header(":message-type", "event")},
          std::move(payload)};
}

// A failure sent inside the stream. It differs from an event in its headers alone: ":message-type"
// is "exception" and the name stands under ":exception-type".
aws::EventStreamMessage exception(std::string name, std::string payload) {
  return {
      {text_header(":exception-type", std::move(name)), text_header(":message-type", "exception")},
      std::move(payload)};
}

// Every part as its JSON form; the body ends after the messages.
std::vector<std::string> run(std::vector<aws::EventStreamMessage> messages,
                             detail::DeclaredToolNames tool_names = {}) {
  // "m" and "rid" come back as the model id and response id of the ResponseMetadata part that
  // opens the expected lists.
  ConverseStreamHandler handler("m", "rid", std::nullopt, std::move(tool_names));
  adapter::PartEmitter out;
  for (auto& m : messages) {
    // Messages left over once the emitter is done are not fed, so a stream that finished early
    // shows no parts for them.
    if (out.done()) break;
    adapter::feed_item<aws::EventStreamMessage>(
        handler, core::Result<aws::EventStreamMessage>(std::move(m)), out);
  }
  // An empty item tells the handler that the body has ended. Streams without a `metadata` event
  // need it for their Finish part, and a stream cut short gets its error from it.
  if (!out.done()) adapter::feed_item<aws::EventStreamMessage>(handler, std::nullopt, out);
  std::vector<std::string> parts;
  while (!out.empty())
    parts.push_back(core::stream_part_to_json(out.pop()));
  return parts;
}

// Cut off right after the unified reason, so it matches whatever raw reason and usage follow.
const std::string kFinishError = R"({"Finish":{"finish_reason":{"unified":"error")";

// A text block has no start event here: its first delta opens it, and the block index written as a
// string becomes the part id. The stop reason and the usage come in two separate events but end up
// in one Finish part.
TEST(BedrockStream, TextBlockUsageAndMetadata) {
  const auto parts =
      run({event("messageStart", R"({"role":"assistant"})"),
           event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hi"}})"),
           event("contentBlockStop", R"({"contentBlockIndex":0})"),
           event("messageStop", R"({"stopReason":"end_turn"})"),
           event("metadata", R"({"usage":{"inputTokens":1,"outputTokens":2},)"
                             R"("trace":{"t":1},"serviceTier":{"type":"x"}})")});
  // Five events and five parts, but not one for one: the first delta gives both TextStart and
  // TextDelta, while `messageStop` and `metadata` share the Finish.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], R"({"ResponseMetadata":{"id":"rid","timestamp":null,"model_id":"m"}})");
  EXPECT_EQ(parts[1], R"({"TextStart":{"id":"0"}})");
  EXPECT_EQ(parts[2], R"({"TextDelta":{"id":"0","delta":"Hi"}})");
  EXPECT_EQ(parts[3], R"({"TextEnd":{"id":"0"}})");
  EXPECT_NE(parts[4].find(R"({"unified":"stop","raw":"end_turn"})"), std::string::npos);
  // The total of 1 splits into 1 uncached and 0 read from cache; the event sent no cache counter,
  // and here that counts as 0.
  EXPECT_NE(parts[4].find(R"("input_tokens":{"total":1,"no_cache":1,"cache_read":0,)"),
            std::string::npos);
  // The trace and service tier arrive after `messageStop`, so the Finish part has to wait for
  // them. They are repeated under both provider keys.
  EXPECT_NE(parts[4].find(R"("provider_metadata":{"amazonBedrock":{"trace":{"t":1},)"
                          R"("serviceTier":{"type":"x"}},"bedrock":{"trace":{"t":1},)"),
            std::string::npos)
      << parts[4];
}

// Runs three blocks in a row: a tool call with its input in two pieces, a tool call with no id and
// an input that is no object, and a reasoning block with a signature.
TEST(BedrockStream, ToolUseAndReasoning) {
  // The first input comes as {"a": and then 1}. Neither piece is JSON alone, so the call's input
  // can be parsed only when the block stops.
  const auto parts = run({
      event("contentBlockStart",
            R"({"contentBlockIndex":1,"start":{"toolUse":{"toolUseId":"t1","name":"get"}}})"),
      event("contentBlockDelta",
            R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"{\"a\":"}}})"),
      event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"1}"}}})"),
      event("contentBlockStop", R"({"contentBlockIndex":1})"),
      event("contentBlockStart", R"({"contentBlockIndex":2,"start":{"toolUse":{"name":"x"}}})"),
      event("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"toolUse":{"input":"[1]"}}})"),
      event("contentBlockStop", R"({"contentBlockIndex":2})"),
      event("contentBlockDelta",
            R"({"contentBlockIndex":3,"delta":{"reasoningContent":{"text":"r"}}})"),
      event("contentBlockDelta",
            R"({"contentBlockIndex":3,"delta":{"reasoningContent":{"signature":"s"}}})"),
      event("contentBlockStop", R"({"contentBlockIndex":3})"),
      event("messageStop", R"({"stopReason":"tool_use"})"),
  });
  // Block 2 sent no `toolUseId`, so its id is made from the index: "call-2". Its input text [1] is
  // passed on unchanged in the delta, but the finished call gets {} because a tool's input must be
  // an object. The signature of block 3 gives no part when it arrives; it is held and comes out
  // with ReasoningEnd.
  const std::vector<std::string> expected = {
      R"({"ResponseMetadata":{"id":"rid","timestamp":null,"model_id":"m"}})",
      R"({"ToolInputStart":{"id":"t1","tool_name":"get"}})",
      R"({"ToolInputDelta":{"id":"t1","delta":"{\"a\":"}})",
      R"({"ToolInputDelta":{"id":"t1","delta":"1}"}})",
      R"({"ToolInputEnd":{"id":"t1"}})",
      R"({"ToolCall":{"tool_call_id":"t1","tool_name":"get","input":{"a":1}}})",
      R"({"ToolInputStart":{"id":"call-2","tool_name":"x"}})",
      R"({"ToolInputDelta":{"id":"call-2","delta":"[1]"}})",
      R"({"ToolInputEnd":{"id":"call-2"}})",
      R"({"ToolCall":{"tool_call_id":"call-2","tool_name":"x","input":{}}})",
      R"({"ReasoningStart":{"id":"3","provider_metadata":null}})",
      R"({"ReasoningDelta":{"id":"3","delta":"r","provider_metadata":null}})",
      R"({"ReasoningEnd":{"id":"3","provider_metadata":{"amazonBedrock":{"signature":"s"},)"
      R"("bedrock":{"signature":"s"}}}})",
  };
  // One more than the list, for the Finish part, which is checked on its own below. This is an
  // ASSERT because the loop indexes `parts` and must not run past its end.
  ASSERT_EQ(parts.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(parts[i], expected[i]);
  EXPECT_NE(parts.back().find(R"({"unified":"tool-calls","raw":"tool_use"})"), std::string::npos);
}

// A system tool's call and its result stream as blocks of their own; the parts are the ones the
// reply of the same answer gives.
TEST(BedrockStream, SystemToolCallAndItsResult) {
  // The result block carries no tool name, only the id "tu1", so the name has to be remembered
  // from the call in block 0. Its content comes in three deltas that hold one JSON entry and the
  // text pieces "do", "ne" and "!".
  const auto parts = run({
      event("contentBlockStart", R"({"contentBlockIndex":0,"start":{"toolUse":{"toolUseId":"tu1",)"
                                 R"("name":"nova_code_interpreter","type":"server_tool_use"}}})"),
      event(
          "contentBlockDelta",
          R"({"contentBlockIndex":0,"delta":{"toolUse":{"input":"{\"snippet\":\"print(6*7)\\n\"}"}}})"),
      event("contentBlockStop", R"({"contentBlockIndex":0})"),
      event("contentBlockStart",
            R"({"contentBlockIndex":1,"start":{"toolResult":{"toolUseId":"tu1",)"
            R"("type":"nova_code_interpreter_result","status":"success"}}})"),
      event("contentBlockDelta",
            R"({"contentBlockIndex":1,"delta":{"toolResult":[{"json":{"stdOut":"42\n"}}]}})"),
      event("contentBlockDelta",
            R"({"contentBlockIndex":1,"delta":{"toolResult":[{"text":"do"},{"text":"ne"}]}})"),
      event("contentBlockDelta",
            R"({"contentBlockIndex":1,"delta":{"toolResult":[{"text":"!"}]}})"),
      event("contentBlockStop", R"({"contentBlockIndex":1})"),
      event("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"text":"It is 42."}})"),
      event("contentBlockStop", R"({"contentBlockIndex":2})"),
      // A result whose block never stops is dropped with the stream's end.
      event("contentBlockStart",
            R"({"contentBlockIndex":3,"start":{"toolResult":{"toolUseId":"tu2"}}})"),
      event("messageStop", R"({"stopReason":"end_turn"})"),
  });
  // Neighbouring text pieces are joined, within one delta and across deltas: "do", "ne" and "!"
  // become the single entry "done!". The JSON entry before them stays an entry of its own.
  const std::string meta_result =
      R"({"type":"nova_code_interpreter_result","status":"success","content":)"
      R"([{"json":{"stdOut":"42\n"}},{"text":"done!"}]})";
  // Unlike the call, the result has no start or delta parts: it comes out once, whole, when its
  // block stops. The call is marked as executed by the provider already in ToolInputStart, so a
  // caller knows early not to run it.
  const std::vector<std::string> expected = {
      R"({"ResponseMetadata":{"id":"rid","timestamp":null,"model_id":"m"}})",
      R"({"ToolInputStart":{"id":"tu1","tool_name":"nova_code_interpreter",)"
      R"("provider_executed":true}})",
      R"({"ToolInputDelta":{"id":"tu1","delta":"{\"snippet\":\"print(6*7)\\n\"}"}})",
      R"({"ToolInputEnd":{"id":"tu1"}})",
      R"({"ToolCall":{"tool_call_id":"tu1","tool_name":"nova_code_interpreter",)"
      R"("input":{"snippet":"print(6*7)\n"},"provider_executed":true,"provider_metadata":)"
      R"({"amazonBedrock":{"type":"server_tool_use"},"bedrock":{"type":"server_tool_use"}}}})",
      R"({"ToolResult":{"tool_call_id":"tu1","tool_name":"nova_code_interpreter","result":)"
      R"([{"json":{"stdOut":"42\n"}},{"text":"done!"}],"provider_metadata":{"amazonBedrock":)" +
          meta_result + R"(,"bedrock":)" + meta_result + "}}}",
      R"({"TextStart":{"id":"2"}})",
      R"({"TextDelta":{"id":"2","delta":"It is 42."}})",
      R"({"TextEnd":{"id":"2"}})",
  };
  // Nine listed parts and the Finish. The exact count is also what shows that the unfinished
  // result "tu2" gave no part.
  ASSERT_EQ(parts.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(parts[i], expected[i]);
  EXPECT_NE(parts.back().find(R"({"unified":"stop","raw":"end_turn"})"), std::string::npos);
}

// Converse answers with the sanitised name; the caller gets the name it declared.
TEST(BedrockStream, ToolCallsComeBackUnderTheDeclaredName) {
  // One tool is declared, "get.weather", and the stream answers with "getweather". The second call
  // uses a name that matches no declared tool and must pass through unchanged.
  const auto parts = run(
      {
          event(
              "contentBlockStart",
              R"({"contentBlockIndex":0,"start":{"toolUse":{"toolUseId":"t1","name":"getweather"}}})"),
          event("contentBlockStop", R"({"contentBlockIndex":0})"),
          event("contentBlockStart",
                R"({"contentBlockIndex":1,"start":{"toolUse":{"toolUseId":"t2","name":"other"}}})"),
          event("contentBlockStop", R"({"contentBlockIndex":1})"),
          event("messageStop", R"({"stopReason":"tool_use"})"),
      },
      detail::declared_tool_names(std::vector<core::Tool>{core::FunctionTool{
          "get.weather", std::nullopt, json::Value(json::Object{}), {}, {}, {}}}));
  // Each call gives three parts here, since no input delta was sent: start, end and call. The
  // first call takes places 1 to 3 and the second 4 to 6. The declared name has to appear in the
  // start part as well as in the call, or a caller would see two names for one id.
  EXPECT_EQ(parts[1], R"({"ToolInputStart":{"id":"t1","tool_name":"get.weather"}})");
  EXPECT_EQ(parts[3], R"({"ToolCall":{"tool_call_id":"t1","tool_name":"get.weather","input":{}}})");
  // With no input text at all, the input becomes an empty object, as it does for the first call.
  EXPECT_EQ(parts[6], R"({"ToolCall":{"tool_call_id":"t2","tool_name":"other","input":{}}})");
}

// The first three messages are a payload that is no JSON, a message type other than event or
// exception, and an event name the handler does not know. Each is skipped without a part and
// without ending the stream.
TEST(BedrockStream, SkippedMessagesOpenBlockIdAndStopSequence) {
  const auto parts = run({
      event("contentBlockDelta", "not json"),
      aws::EventStreamMessage{{text_header(":message-type", "other")}, "{}"},
      event("somethingNew", "{}"),
      event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})"),
      event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":"b"}})"),
      event("messageStop",
            R"({"stopReason":"stop_sequence","additionalModelResponseFields":{"delta":)"
            R"({"stop_sequence":"END"}}})"),
  });
  // The six parts are the metadata, the text start, the two deltas, the text end and the finish,
  // so the three skipped messages left no trace.
  ASSERT_EQ(parts.size(), 6u);
  // The delta was sent for index 1 while block 0 was still open. It joins the open block, so a
  // part never carries an id that had no start.
  EXPECT_EQ(parts[3], R"({"TextDelta":{"id":"0","delta":"b"}})");
  // No `contentBlockStop` was sent; the open block is closed anyway before the Finish part, which
  // keeps starts and ends paired.
  EXPECT_EQ(parts[4], R"({"TextEnd":{"id":"0"}})");
  // The matched sequence is nested in the event at
  // `additionalModelResponseFields.delta.stop_sequence` and comes out under the key
  // `stopSequence`.
  EXPECT_NE(parts[5].find(R"("provider_metadata":{"amazonBedrock":{"stopSequence":"END"},)"
                          R"("bedrock":{"stopSequence":"END"}})"),
            std::string::npos)
      << parts[5];
}

// What the handler reads of a delta's payload, written out for comparing two reads of it: the
// index, then each non-empty piece of text by its kind (an empty one gives no part).
std::string describe(std::optional<std::uint64_t> index,
                     const std::vector<std::pair<std::string, std::string>>& pieces) {
  // A missing index prints as "-", so it cannot pass for index 0. For index 3 and one text piece
  // w1 the result is: 3 text "w1".
  std::string out = index ? std::to_string(*index) : "-";
  for (const auto& [kind, text] : pieces)
    if (!text.empty()) out += " " + kind + " \"" + text + "\"";
  return out;
}

// The names are picked by the numeric value of `kind`, so their order must follow the enum. They
// must also equal the names `read_delta_fully` uses, or equal reads would compare as different.
std::string describe(const PlainTextDelta& d) {
  static constexpr const char* kKinds[] = {"text", "reasoning", "input"};
  return describe(d.index, {{kKinds[static_cast<int>(d.kind)], d.text}});
}

// The handler's own read of the parsed payload: every piece of its delta that the handler
// takes, the signature included; nullopt for a payload that does not parse as an object.
std::optional<std::string> read_delta_fully(std::string_view payload) {
  json::Expected<json::Value> event = json::parse(payload);
  // Nullopt never equals a description, so a plain read that accepts text the parser refuses shows
  // up as a mismatch.
  if (!event || !event->is_object()) return std::nullopt;
  const json::Value* delta = event->find("delta");
  std::vector<std::pair<std::string, std::string>> pieces;
  // Adds a piece only if the holder exists and its member is a string. Missing members and values
  // of other types are passed over, not treated as errors.
  const auto piece = [&](const char* kind, const json::Value* holder, const char* name) {
    const json::Value* v = holder ? holder->find(name) : nullptr;
    if (v && v->is_string()) pieces.emplace_back(kind, v->as_string());
  };
  if (delta) {
    // Collects everything the delta holds, not just the first match. A plain read returns one
    // piece, so if it took a delta that also had a signature, the descriptions would differ and
    // expose the lost piece.
    piece("text", delta, "text");
    piece("input", delta->find("toolUse"), "input");
    piece("reasoning", delta->find("reasoningContent"), "text");
    piece("signature", delta->find("reasoningContent"), "signature");
  }
  const json::Value* index = event->find("contentBlockIndex");
  // An index without an unsigned 64-bit value is described like a missing one.
  return describe(index ? index->get_u64() : std::nullopt, pieces);
}

// Payloads the plain reader must accept itself: spaces between tokens, escapes with a surrogate
// pair, members in either order, no index, the largest 64-bit index, an empty text, and unknown
// members with string, number or null values, even a repeated one.
constexpr std::string_view kPlainTextDeltas[] = {
    R"({"contentBlockIndex":0,"delta":{"text":"Hello"},"p":"abcdefghijklmnop"})",
    R"({"contentBlockIndex": 3, "delta": {"text": "w1 "}})",
    R"( { "p" : "abc" , "delta" : { "text" : "a \"quoted\" line\n\u00e9\ud83d\ude00" } } )",
    R"({"delta":{"text":"","extra":null,"n":-1.5e3},"contentBlockIndex":18446744073709551615})",
    R"({"delta":{"text":"x"},"p":"a","p":"b"})",
    R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":" step 1"}},"p":"abcd"})",
    R"({"delta":{"reasoningContent":{"redactedContent":"AAAA","text":"\u00e9"},"n":1}})",
    R"({"contentBlockIndex":0,"delta":{"toolUse":{"input":"{"}}})",
    R"({"contentBlockIndex":2,"delta":{"toolUse":{"input":"{\"k\": 1,"}},"p":"abcdefgh"})",
    R"({"delta":{"toolUse":{"input":""}},"contentBlockIndex":2})",
};

// Payloads the plain reader leaves to the full read.
constexpr std::string_view kOtherPayloads[] = {
    R"({"contentBlockIndex":0})",
    R"({"contentBlockIndex":0,"delta":{}})",
    R"({"contentBlockIndex":0,"delta":{"text":"a","reasoningContent":null}})",
    R"({"contentBlockIndex":0,"delta":{"text":"a","toolUse":null}})",
    R"({"contentBlockIndex":0,"delta":{"text":null}})",
    R"({"contentBlockIndex":0,"delta":{"text":1}})",
    R"({"contentBlockIndex":0,"delta":{"text":"a","text":"b"}})",
    R"({"contentBlockIndex":0,"delta":{"text":"a"},"delta":{"text":"b"}})",
    R"({"contentBlockIndex":0,"contentBlockIndex":1,"delta":{"text":"a"}})",
    R"({"contentBlockIndex":-1,"delta":{"text":"a"}})",
    R"({"contentBlockIndex":1.0,"delta":{"text":"a"}})",
    R"({"contentBlockIndex":null,"delta":{"text":"a"}})",
    R"({"delta":{"text":"a"},"meta":{}})",
    R"({"delta":{"text":"\ud800"}})",
    R"({"delta":"text"})",
    R"({"delta":{"text":"a"}} {})",
    R"({"delta":{"reasoningContent":{"signature":"EqQB"}}})",
    R"({"delta":{"reasoningContent":{"text":"a","signature":"EqQB"}}})",
    R"({"delta":{"reasoningContent":{"text":"a"},"toolUse":{"input":"b"}}})",
    R"({"delta":{"toolUse":{"input":"b"},"text":"a"}})",
    R"({"delta":{"reasoningContent":{"text":"a","text":"b"}}})",
    R"({"delta":{"reasoningContent":{"text":"a","extra":{}}}})",
    R"({"delta":{"reasoningContent":"text"}})",
    R"({"delta":{"reasoningContent":{}}})",
    R"({"delta":{"toolUse":{"input":{"k":1}}}})",
    R"({"delta":{"toolUse":{"input":null}}})",
    R"({"delta":{"toolUse":null}})",
    R"({"delta":{"toolResult":[{"text":"a"}]}})",
};

// The plain reader may refuse a payload, but whatever it accepts must mean the same as the full
// parse. The test checks that on known good texts, on texts it has to refuse, and on damaged
// variants of the good ones.
TEST(BedrockStream, TextDeltasReadStraightFromTextAsTheHandlerReadsThemParsed) {
  for (std::string_view text : kPlainTextDeltas) {
    std::optional<PlainTextDelta> plain = read_plain_text_delta(text);
    ASSERT_TRUE(plain) << text;
    EXPECT_EQ(std::optional(describe(*plain)), read_delta_fully(text)) << text;
  }
  // Refusing is not an error here. Many of these are valid JSON, but they hold something the plain
  // reader must not decide alone, such as a repeated `delta`, two kinds of content, a signature or
  // a nested unknown member.
  for (std::string_view text : kOtherPayloads)
    EXPECT_FALSE(read_plain_text_delta(text)) << text;
  // Counts the damaged texts that were still read plainly. Without it, a reader that refused each
  // of them would pass the comparison with nothing compared.
  std::size_t read_plainly = 0;
  for (std::string_view base : kPlainTextDeltas)
    testing::for_each_damaged_text(base, [&](const std::string& text) {
      std::optional<PlainTextDelta> plain = read_plain_text_delta(text);
      // A refused variant needs no check, since the full read then handles it.
      if (!plain) return;
      ++read_plainly;
      // If the damage made the text invalid JSON, the right side is nullopt and this fails, so the
      // plain reader cannot be more lenient than the parser.
      EXPECT_EQ(std::optional(describe(*plain)), read_delta_fully(text)) << text;
    });
  EXPECT_GT(read_plainly, 100u) << "the damaged texts should not all go the full way";
}

// Text, reasoning and tool-input deltas give the same parts whether they are read plainly or
// parsed whole (an object member the plain reader does not know sends them the full way).
TEST(BedrockStream, PlainAndParsedTextDeltasGiveTheSameParts) {
  // Runs one fixed conversation, with `tail` added to the end of each delta payload. An empty tail
  // leaves the deltas plain, save the one with a signature.
  auto stream = [](std::string_view tail) {
    // Each body lacks its last closing brace, so the tail can be put in as one more top-level
    // member before the brace is added.
    auto delta = [&](std::string body) {
      return event("contentBlockDelta", body + std::string(tail) + "}");
    };
    // Besides normal deltas this sends empty pieces, deltas without an index, a text delta for
    // index 5 while block 2 is open, and tool input for index 4, where no tool was started.
    return run(
        {event("messageStart", R"({"role":"assistant"})"),
         delta(R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":"Let"}})"),
         delta(R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":""}})"),
         delta(R"({"delta":{"reasoningContent":{"text":" me"}})"),
         delta(R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"signature":"S"}})"),
         event("contentBlockStop", R"({"contentBlockIndex":0})"),
         delta(R"({"contentBlockIndex":2,"delta":{"text":"Hi"})"),
         delta(R"({"contentBlockIndex":2,"delta":{"text":""})"),
         delta(R"({"delta":{"text":" there"},"p":"abc")"),
         delta(R"({"contentBlockIndex":5,"delta":{"text":"!"})"),
         event("contentBlockStop", R"({"contentBlockIndex":2})"),
         event("contentBlockStart",
               R"({"contentBlockIndex":3,"start":{"toolUse":{"toolUseId":"t1","name":"f"}}})"),
         delta(R"({"contentBlockIndex":3,"delta":{"toolUse":{"input":"{\"a\":"}})"),
         delta(R"({"contentBlockIndex":3,"delta":{"toolUse":{"input":""}})"),
         delta(R"({"contentBlockIndex":4,"delta":{"toolUse":{"input":"lost"}})"),
         delta(R"({"contentBlockIndex":3,"delta":{"toolUse":{"input":"1}"}})"),
         event("contentBlockStop", R"({"contentBlockIndex":3})"),
         event("messageStop", R"({"stopReason":"tool_use"})")});
  };
  const auto plain = stream("");
  // Sixteen parts for eighteen events: the three empty pieces, the "lost" input and the signature
  // add no delta part.
  ASSERT_EQ(plain.size(), 16u);
  EXPECT_EQ(plain[1], R"({"ReasoningStart":{"id":"0","provider_metadata":null}})");
  EXPECT_EQ(plain[2], R"({"ReasoningDelta":{"id":"0","delta":"Let","provider_metadata":null}})");
  // Sent without an index, this delta continues the reasoning block that is open.
  EXPECT_EQ(plain[3], R"({"ReasoningDelta":{"id":"0","delta":" me","provider_metadata":null}})");
  EXPECT_EQ(plain[5], R"({"TextStart":{"id":"2"}})");
  EXPECT_EQ(plain[7], R"({"TextDelta":{"id":"2","delta":" there"}})");
  // Sent for index 5, yet it carries the id of the open block 2. Text goes to the open block
  // whatever its index, while tool input needs a matching one.
  EXPECT_EQ(plain[8], R"({"TextDelta":{"id":"2","delta":"!"}})");
  EXPECT_EQ(plain[11], R"({"ToolInputDelta":{"id":"t1","delta":"{\"a\":"}})");
  // Follows the first piece directly: the empty piece and the one for the unknown index 4 were
  // dropped. Had "lost" been joined in, the call's input below would not be {"a":1}.
  EXPECT_EQ(plain[12], R"({"ToolInputDelta":{"id":"t1","delta":"1}"}})");
  EXPECT_EQ(plain[14], R"({"ToolCall":{"tool_call_id":"t1","tool_name":"f","input":{"a":1}}})");
  // The added member has an object as its value, which the plain reader refuses, so this run
  // parses the deltas whole. Comparing the full lists also covers the parts not checked one by one
  // above.
  EXPECT_EQ(plain, stream(R"(,"x":{})"));
}

// Two ways a stream can fail: an exception message in its middle, and a body that just stops. Both
// must close the open text block, give an error part and end with a Finish whose reason is error.
TEST(BedrockStream, ExceptionsAndCutStreamsFinishWithAnError) {
  for (const char* name :
       {"throttlingException", "modelStreamErrorException", "validationException",
        "serviceUnavailableException", "internalServerException"}) {
    SCOPED_TRACE(name);
    const auto parts = run({
        event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})"),
        exception(name, R"({"message":"boom"})"),
        event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"never"}})"),
    });
    // Metadata, text start, delta "a", text end, error and finish. A seventh part would mean that
    // the delta sent after the exception still got through.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[3], R"({"TextEnd":{"id":"0"}})");
    // The exception's name is kept as the provider code, so a caller can tell throttling from a
    // refused request without reading the message.
    EXPECT_NE(parts[4].find(std::string(R"("provider_code":")") + name), std::string::npos)
        << parts[4];
    // The readable message joins the name and the payload's `message` field, as in
    // "throttlingException: boom".
    EXPECT_NE(parts[4].find(std::string(name) + ": boom"), std::string::npos);
    EXPECT_EQ(parts[5].substr(0, kFinishError.size()), kFinishError);
  }
  // A body that ends without messageStop is no complete answer.
  const auto cut = run({event("contentBlockDelta", R"({"delta":{"text":"a"}})")});
  // The same six places as above. The text already received is still delivered, and the error part
  // tells the caller that it is not the whole answer.
  ASSERT_EQ(cut.size(), 6u);
  EXPECT_NE(cut[4].find("ended before its messageStop"), std::string::npos) << cut[4];
  EXPECT_EQ(cut[5].substr(0, kFinishError.size()), kFinishError);
}

}  // namespace
}  // namespace qelvo::providers::bedrock
