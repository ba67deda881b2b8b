// The stream events of Cohere's v2 chat read straight from their text, against the full reader
// of the same text: the common reader gives the same event or leaves the text to the full one.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "providers/cohere/detail/chat_wire.hpp"

namespace qelvo::providers::cohere {
namespace {

std::optional<StreamEvent> read_fully(std::string_view text) {
  json::Expected<StreamEvent> event = read_stream_event(text);
  if (!event) return std::nullopt;
  return std::move(*event);
}

constexpr std::string_view kPlainEvents[] = {
    R"({"type":"content-delta","index":1,"delta":{"message":{"content":{"text":" word1"}}},"logprobs":null})",
    R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"a \"q\"\n\u00e9\ud83d\ude00 \/ \t"}}}})",
    "{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"caf\xc3\xa9 "
    "\xf0\x9f\x98\x80\"}}}}",
    R"({"type":"content-delta","delta":{"message":{"content":{"thinking":"Hm","text":"no"}}}})",
    R"( { "delta" : { "message" : { "content" : { "text" : "x" } } } , "index" : 4294967295 , "type" : "content-delta" } )",
    R"({"type":"content-delta","index":null,"id":null,"delta":{"message":{"content":null,)"
    R"("tool_calls":null,"tool_plan":null,"role":null},"finish_reason":null,"usage":null},"error":null})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":null}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{}}}})",
    R"({"type":"content-delta","delta":{}})",
    R"({"type":"content-start","index":0,"delta":{"message":{"content":{"type":"thinking","thinking":""}}}})",
    R"({"type":"content-end","index":1})",
    R"({"type":"tool-call-start","index":0,"delta":{"message":{"tool_calls":{"id":"t1",)"
    R"("type":"function","function":{"name":"get","arguments":"{\"a\":"}}}}})",
    R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":{"arguments":"1}"}}}}})",
    R"({"type":"tool-plan-delta","delta":{"message":{"tool_plan":"I will","x":1.5e3,"y":true},"z":false},"n":-1})",
    R"({"type":"message-start","id":"7a5c","delta":{"message":{"role":"assistant","content":null}}})",
    R"({"type":"message-end","delta":{"finish_reason":"COMPLETE"}})",
    R"({"type":""})",
};

// Events the common reader leaves to the full one (which reads or refuses them).
constexpr std::string_view kOtherEvents[] = {
    R"({"type":"message-end","delta":{"usage":{"tokens":{"input_tokens":1,"output_tokens":2}}}})",
    R"({"type":"message-start","delta":{"message":{"role":"assistant","content":[]}}})",
    R"({"type":"citation-start","delta":{"message":{"citations":{"start":0}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":"a","n":1}}}})",
    R"({"type":"content-delta","delta":{"message":{"content":{"text":["a"]}}}})",
    R"({"type":"x","delta":{"message":{"tool_calls":{"function":{"a":{"b":"c"}}}}}})",
    R"({"type":"content-delta","error":"boom"})",
    R"({"type":"x","error":{"message":"m"}})",
    R"({"message":"bad key"})",
    R"({"index":1})",
    R"({"type":"a","type":"b"})",
    R"({"type":"x","index":1,"index":2})",
    R"({"type":"x","delta":{},"delta":{}})",
    R"({"type":"x","delta":{"message":{"content":{"text":"a","text":"b"}}}})",
    R"({"type":"x","delta":{"message":{"role":"a","role":"b"}}})",
    R"({"type":1})",
    R"({"type":null})",
    R"({"type":"x","index":-1})",
    R"({"type":"x","index":1.0})",
    R"({"type":"x","index":4294967296})",
    R"({"type":"x","index":"1"})",
    R"({"type":"x","id":5})",
    R"({"type":"x","delta":[]})",
    R"({"type":"x","delta":{"message":"m"}})",
    R"({"type":"x","delta":{"finish_reason":1}})",
    R"({"type":"x","extra":{"a":1}})",
    R"({"type":"x","id":"\ud800"})",
    R"({"type":"x"} trailing)",
    R"({"type":"x")",
    "not json",
    "[]",
    "",
};

TEST(CohereChatWire, CommonEventsReadStraightFromTextAsTheFullReaderReadsThem) {
  for (std::string_view text : kPlainEvents) {
    std::optional<StreamEvent> plain = read_plain_stream_event(text);
    ASSERT_TRUE(plain) << text;
    EXPECT_EQ(plain, read_fully(text)) << text;
  }
  for (std::string_view text : kOtherEvents)
    EXPECT_FALSE(read_plain_stream_event(text)) << text;
}

// Wherever the common reader gives an event, even of a damaged text, the full reader gives the
// same one: every prefix of every event, and every event less one byte or with one byte changed.
TEST(CohereChatWire, TheCommonReaderNeverReadsOtherwiseThanTheFullOne) {
  std::size_t read_plainly = 0;
  auto check = [&](const std::string& text) {
    std::optional<StreamEvent> plain = read_plain_stream_event(text);
    if (!plain) return;
    ++read_plainly;
    EXPECT_EQ(plain, read_fully(text)) << text;
  };
  for (std::string_view base : kPlainEvents) {
    const std::string text(base);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      check(text.substr(0, i));
      if (i == text.size()) break;
      check(text.substr(0, i) + text.substr(i + 1));
      for (char c : {'"', '\\', ',', ':', '{', '}', '[', '0', 'n', ' ', '\x01', '\xc3'}) {
        std::string changed = text;
        changed[i] = c;
        check(changed);
      }
    }
  }
  EXPECT_GT(read_plainly, 100u) << "the damaged texts should not all go the full way";
}

}  // namespace
}  // namespace qelvo::providers::cohere
