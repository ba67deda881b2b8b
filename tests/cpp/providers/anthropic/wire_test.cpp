// The readers of replies and stream events: what reads, what fails and with which text, and
// what a reply becomes as a generate result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "core/types/model.hpp"
#include "providers/anthropic/detail/usage.hpp"
#include "providers/anthropic/protocol.hpp"
#include "providers/anthropic/wire.hpp"
#include "testing/damaged_texts.hpp"

namespace qelvo::providers::anthropic {
namespace {

// "" when the event reads, else the failure text.
std::string event_failure(std::string_view data) {
  // Tests compare the complete message, so the wording of a failure is part of what is fixed here.
  // An event that reads gives "", which the case table uses to mark success.
  auto event = parse_stream_event(data);
  return event ? std::string() : event.error().message;
}

// Unknown members and unknown types are let through, while a known type is held to its fields.
TEST(AnthropicWire, StreamEventReading) {
  // Type names are case-sensitive, so "Message_Stop" reads as an unknown type. Numbers are tested
  // at their limits: the index 18446744073709551615 is the largest u64 and reads, while 4294967296
  // is one more than a u32 holds and fails. A content_block_start lacking both of its fields names
  // index, the first one missing.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"index":3,"type":"content_block_stop"})", ""},
      {R"({"type":"Message_Stop","x":1})", ""},
      {R"({"type":"message_stop","junk":[1]})", ""},
      {R"({"type":"content_block_stop","index":18446744073709551615})", ""},
      {R"({"type":"message_delta","delta":{},"usage":null})", ""},
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":null}})",
       "invalid type: null, expected a string"},
      {R"({"type":"content_block_stop"})", "missing field `index`"},
      {R"({"type":"content_block_start"})", "missing field `index`"},
      {R"({"type":"content_block_stop","index":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"content_block_stop","index":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"message_delta","usage":{}})", "missing field `delta`"},
      {R"({"type":"error","error":{"type":"x"}})", "missing field `message`"},
      {R"({"type":"message_start","message":{}})", "missing field `id`"},
      {R"({"type":"message_start","message":{"id":"a"}})", "missing field `model`"},
      {R"({"index":1})", "missing field `type`"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum StreamEvent"},
      {R"({"type":"content_block_delta","index":0,"delta":null})",
       "invalid type: null, expected struct DeltaBlock"},
      {R"({"type":"content_block_delta","index":0,"delta":{"text":"a","text":"b"}})",
       "duplicate field `text`"},
      {R"({"type":"message_delta","delta":{},"usage":{"input_tokens":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [data, failure] : cases) {
    SCOPED_TRACE(data);
    EXPECT_EQ(event_failure(data), failure);
  }
  // Empty text and a second value after the event must both fail; the wording is left open for
  // these two.
  EXPECT_FALSE(parse_stream_event("").has_value());
  EXPECT_FALSE(parse_stream_event(R"({"type":"ping"} {})").has_value());
}

// What the stream handler reads of a delta event, written out for comparing two reads of it.
std::string describe(const event::ContentBlockDelta& e) {
  // An absent member is written as a bare dash and an empty string as two quotes, so a reader that
  // confused the two would be caught. An event at index 3 with just an empty thinking gives: 3 - -
  // "" - -
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; };
  const DeltaBlock& d = e.delta;
  return std::to_string(e.index) + " " + opt(d.text) + " " + opt(d.partial_json) + " " +
         opt(d.thinking) + " " + opt(d.signature) + " " +
         (d.citation ? json::write(*d.citation) : "-");
}

// The full read of an event's text when it is a delta event, else nullopt.
std::optional<std::string> read_delta_fully(std::string_view data) {
  // A refused event and an event of another type both give nullopt. Compared with a plain read,
  // which always has a value, either one fails the test, so the plain reader may not accept what
  // the full reader refuses.
  json::Expected<StreamEvent> event = parse_stream_event(data);
  if (!event) return std::nullopt;
  const auto* delta = std::get_if<event::ContentBlockDelta>(&*event);
  return delta ? std::optional(describe(*delta)) : std::nullopt;
}

constexpr std::string_view kPlainDeltas[] = {
    R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hello"}})",
    R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"step"}})",
    R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"k\": 1"}})",
    R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})",
    R"( { "delta" : { "text" : "a \"quoted\" line\n\u00e9\ud83d\ude00 \/" , "type" : "text_delta" } , "index" : 18446744073709551615 , "type" : "content_block_delta" } )",
    R"({"type":"content\u005fblock_delta","index":3,"delta":{"text":null,"thinking":"","extra":1.5e3,"flag":true}})",
    R"({"type":"content_block_delta","index":0,"delta":{},"note":"x","note":"y"})",
};

// Events the plain reader leaves to the full one (which reads or refuses them).
constexpr std::string_view kOtherEvents[] = {
    R"({"type":"content_block_stop","index":0})",
    R"({"type":"message_stop"})",
    R"({"type":"content_block_delta","index":0})",
    R"({"type":"content_block_delta","delta":{"text":"a"}})",
    R"({"index":0,"delta":{"text":"a"}})",
    R"({"type":"content_block_delta","type":"content_block_delta","index":0,"delta":{}})",
    R"({"type":"content_block_delta","index":0,"index":1,"delta":{}})",
    R"({"type":"content_block_delta","index":0,"delta":{"text":"a","text":"b"}})",
    R"({"type":"content_block_delta","index":0,"delta":{"citation":{"type":"x"}}})",
    R"({"type":"content_block_delta","index":0,"delta":{"text":"a","citation":1}})",
    R"({"type":"content_block_delta","index":0,"delta":null})",
    R"({"type":"content_block_delta","index":0,"delta":["a"]})",
    R"({"type":"content_block_delta","index":-1,"delta":{}})",
    R"({"type":"content_block_delta","index":1.0,"delta":{}})",
    R"({"type":"content_block_delta","index":0,"delta":{"text":1}})",
    R"({"type":"content_block_delta","index":0,"delta":{"text":"\ud800"}})",
    R"({"type":"content_block_delta","index":0,"delta":{},"meta":[]})",
    R"({"type":"content_block_delta","index":0,"delta":{}} {})",
};

TEST(AnthropicWire, DeltaEventsReadStraightFromTextAsTheFullReaderReadsThem) {
  for (std::string_view text : kPlainDeltas) {
    // The plain reader has no error to report. It gives either a delta or nullopt, and nullopt
    // means that the full reader has to decide.
    std::optional<event::ContentBlockDelta> plain = read_plain_block_delta(text);
    ASSERT_TRUE(plain) << text;
    EXPECT_EQ(std::optional(describe(*plain)), read_delta_fully(text)) << text;
  }
  // A refusal here does not mean that the event is bad: content_block_stop and message_stop are
  // valid, just not deltas. Others, such as a repeated index or a fractional one, are left so that
  // the full reader can produce its own failure.
  for (std::string_view text : kOtherEvents)
    EXPECT_FALSE(read_plain_block_delta(text)) << text;
}

// Wherever the plain reader gives a delta, even of a damaged text, the full reader gives the
// same one.
TEST(AnthropicWire, ThePlainDeltaReaderNeverReadsOtherwiseThanTheFullOne) {
  // Counts the damaged texts that the plain reader still accepted, as only those are compared.
  std::size_t read_plainly = 0;
  for (std::string_view base : kPlainDeltas)
    testing::for_each_damaged_text(base, [&](const std::string& text) {
      std::optional<event::ContentBlockDelta> plain = read_plain_block_delta(text);
      // Turning a text down is allowed for any damage, since the event then goes to the full
      // reader. Accepting it with another meaning is what must not happen.
      if (!plain) return;
      ++read_plainly;
      EXPECT_EQ(std::optional(describe(*plain)), read_delta_fully(text)) << text;
    });
  // Without this bound the test would pass without comparing anything if the plain reader refused
  // every damaged text.
  EXPECT_GT(read_plainly, 100u) << "the damaged texts should not all go the full way";
}

// A known block type fills in what is missing: the id becomes "" and the input null. A type that
// differs in case alone, "Text", falls to Other, where even the repeated member "a" is no failure.
TEST(AnthropicWire, ContentBlockDefaultsAndOther) {
  auto event = parse_stream_event(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use"}})");
  ASSERT_TRUE(event.has_value());
  // std::get throws on the wrong alternative, so this line also checks that the event and block
  // were read as the expected types.
  const auto& block =
      std::get<block::ServerToolUse>(std::get<event::ContentBlockStart>(*event).content_block);
  EXPECT_EQ(block.id, "");
  EXPECT_TRUE(block.input.is_null());
  auto other = parse_stream_event(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"Text","a":1,"a":2}})");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(std::holds_alternative<block::Other>(
      std::get<event::ContentBlockStart>(*other).content_block));
}

// Gives the mapped result or the error as one string, so that the tests below can compare both
// outcomes in the same way.
std::string reply_text(std::string_view body) {
  auto result = map_messages_reply(body, {});
  if (!result) return result.error().to_string();
  return json::write(core::generate_result_to_value(*result));
}

// The body may be an object or an array with the fields in order: id, model, content, stop_reason,
// usage. Five of the nine elements are enough, but three stop short of usage and fail. An absent
// input count becomes 0 in the totals and stays null in the raw usage. A null stop_reason maps to
// other here, unlike a stream without one, which finishes as stop.
TEST(AnthropicWire, ReplyReadingAndMapping) {
  EXPECT_EQ(
      reply_text(R"({"id":"x","content":[],"usage":{"output_tokens":7},"stop_reason":null})"),
      R"({"content":[],"finish_reason":{"unified":"other","raw":null},"usage":{"input_tokens":{"total":0,"no_cache":0,"cache_read":0,"cache_write":0},"output_tokens":{"total":7},"raw":{"input_tokens":null,"output_tokens":7,"output_tokens_details":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null}},"warnings":[],"provider_metadata":null,"response":{"id":"x","timestamp":null,"model_id":""},"request_body":null,"response_headers":null})");
  EXPECT_TRUE(
      reply_text(R"(["x","m",[],"max_tokens",{}])")
          .starts_with(R"({"content":[],"finish_reason":{"unified":"length","raw":"max_tokens"})"));
  // Columns count from 1 and show where reading stopped. In the first body the missing usage is
  // noticed at the closing brace, the 23rd character; in the second the duplicate is reported at
  // the end of the repeated key, the 14th. Broken JSON has a prefix of its own, apart from valid
  // JSON of the wrong shape.
  const std::vector<std::pair<std::string_view, std::string_view>> failures = {
      {R"({"id":"x","content":[]})",
       "invalid response data: missing field `usage` at line 1 column 23"},
      {R"({"id":"x","id":"y","content":[],"usage":{}})",
       "invalid response data: duplicate field `id` at line 1 column 14"},
      {R"(["x","m",[]])",
       "invalid response data: invalid length 3, expected struct AnthropicResponse with 9 "
       "elements at line 1 column 12"},
      {R"({"id":"x","content":{},"usage":{}})",
       "invalid response data: invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"id":"x","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"a","name":"b"}],"usage":{}})",
       "invalid response data: missing field `input` at line 1 column 87"},
      {R"({"id":"x","content":[)",
       "JSON parse error: EOF while parsing a list at line 1 column 21"},
  };
  for (const auto& [body, error] : failures) {
    SCOPED_TRACE(body);
    EXPECT_EQ(reply_text(body), error);
  }
}

TEST(AnthropicWire, UsageConversion) {
  // The input total adds the cached tokens to the plain ones: 100 + 10 written + 20 read = 130.
  // The 70 thinking tokens exceed the 50 output tokens on purpose: the figure beside them must be
  // 0, not a wrapped 50 - 70.
  AnthropicUsage usage{100, 50, OutputTokenDetails{70}, 10, 20};
  core::Usage converted = convert_anthropic_usage(usage);
  EXPECT_EQ(converted.input_tokens, (core::TokenUsage{130, 100, 20, 10, {}, {}}));
  EXPECT_EQ(converted.output_tokens, (core::TokenUsage{50, {}, {}, {}, 0, 70}));
  // Sums saturate instead of wrapping.
  AnthropicUsage huge{UINT32_MAX, 1, std::nullopt, UINT32_MAX, UINT32_MAX};
  // A 32-bit sum of these three would wrap to 4294967293.
  EXPECT_EQ(convert_anthropic_usage(huge).input_tokens.total, UINT32_MAX);
  // Details that are present but empty are written as an object with a null member, not as null,
  // so the raw usage still shows that they were sent.
  EXPECT_EQ(
      json::write(anthropic_usage_to_value(AnthropicUsage{{}, 7, OutputTokenDetails{}, {}, {}})),
      R"({"input_tokens":null,"output_tokens":7,"output_tokens_details":{"thinking_tokens":null},"cache_creation_input_tokens":null,"cache_read_input_tokens":null})");
  // Stop reasons are matched by exact case: "End_turn" is not end_turn, so it becomes Other, with
  // the text kept as received.
  EXPECT_EQ(map_anthropic_stop_reason("End_turn"),
            (core::FinishReason{core::UnifiedFinishReason::Other, "End_turn"}));
}

}  // namespace
}  // namespace qelvo::providers::anthropic
