// The xAI reply and chunk records read from parsed values: what reads, and the exact failure
// texts of what does not.

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "providers/chat_completions/wire.hpp"
#include "providers/xai/detail/mapping.hpp"
#include "providers/xai/wire.hpp"

namespace qelvo::providers::xai {
namespace {

// Parses the text, reads it as a whole reply and gives "ok" or the error text, so one table can
// hold good and bad input. The text has to be valid JSON: what is under test is the reading of the
// parsed value, not the parser.
std::string reply_failure(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto read = read_xai_chat_response(std::move(*value));
  return read ? std::string("ok") : read.error().to_string();
}

// The same for one stream chunk. It is kept apart from the reply because the two records differ in
// what they accept, for example `choices: null`, which a reply allows and a chunk does not.
std::string chunk_failure(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto read = read_xai_stream_chunk(std::move(*value));
  return read ? std::string("ok") : read.error().to_string();
}

// Pins the texts word for word, since they reach callers inside the invalid response errors.
// Changing the wording in the reader therefore means changing this table too.
TEST(XaiWire, ReplyFailureTexts) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // A record reads from an object by key or from an array by position, so `["i","m",17]` is id,
  // model and created. An array may stop early if the fields left out are optional:
  // `[{"role":"a"}]` is a whole choice, while `[]` lacks its message and `["c"]` lacks the
  // function of a tool call. Too many elements fail as well, as with six for the five usage
  // fields. Keys match by exact case, so `Choices` and `ID` are ignored whatever they hold.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"(["i","m",17])", "ok"},
      {"[null,null,null,null,null,null,null,null,null]",
       "invalid length 9, expected fewer elements in array"},
      {R"({"choices":null,"error":null})", "ok"},
      {R"({"usage":{"prompt_tokens":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"usage":{"prompt_tokens":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"usage":[1,2,3,null,null,6]})", "invalid length 6, expected fewer elements in array"},
      {R"({"choices":[{}]})", "missing field `message`"},
      {R"({"choices":[{"message":null}]})",
       "invalid type: null, expected struct XaiMessageResponse"},
      {R"({"choices":[{"message":{"content":"x"}}]})", "missing field `role`"},
      // A list of text parts is their text (none here); a number is no content.
      {R"({"choices":[{"message":{"role":"assistant","content":[]}}]})", "ok"},
      {R"({"choices":[{"message":{"role":"assistant","content":1}}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"created":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"created":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"created":"x"})", R"(invalid type: string "x", expected u64)"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"type":"f","index":0}]}}]})",
       "missing field `id`"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"id":"c","function":{}}]}}]})",
       "missing field `name`"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"id":"c","function":{"name":"f",
          "arguments":{}}}]}}]})",
       "invalid type: map, expected a string"},
      {R"({"choices":[[]]})", "invalid length 0, expected struct XaiChoice with 3 elements"},
      {R"({"choices":[[{"role":"a"}]]})", "ok"},
      {R"({"choices":[[{"role":"a"},"stop",null,1]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[["c"]]}}]})",
       "invalid length 1, expected struct XaiToolCallResponse with 2 elements"},
      {R"({"choices":[{"message":[]}]})",
       "invalid length 0, expected struct XaiMessageResponse with 5 elements"},
      {"null", "invalid type: null, expected struct XaiChatResponse"},
      {R"("r")", R"(invalid type: string "r", expected struct XaiChatResponse)"},
      {R"({"citations":["a",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"error":{"message":"m"}})", "invalid type: map, expected a string"},
      {R"({"Choices":5,"ID":1})", "ok"},
  };
  // The JSON text is printed with a mismatch, because the failure text alone does not tell which
  // entry broke.
  for (const Case& c : cases)
    EXPECT_EQ(reply_failure(c.text), c.failure) << c.text;
}

// Reads one reply that mixes both forms: objects for most records and an array for the usage,
// whose positions are prompt, completion and total tokens, then the prompt and completion details.
TEST(XaiWire, ReplyFieldsRead) {
  auto value = json::parse(R"({"id":"r","model":"grok","created":17,"choices":[{"index":0,
      "message":{"role":"assistant","content":null,"reasoning_content":"think",
      "tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}}]},
      "finish_reason":"stop"}],"usage":[10,5,15,null,{"reasoning_tokens":3}],"citations":["u"]})");
  auto reply = read_xai_chat_response(std::move(*value));
  // The message after `<<` is evaluated only when the assertion fails, so `error()` is not called
  // on a reply that was read.
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  EXPECT_EQ(reply->created, 17u);
  const chat_completions::MessageResponse& message = reply->choices.front().message;
  // A null content is read as absent, not as an empty text.
  EXPECT_FALSE(message.content.has_value());
  // Arguments stay the JSON text that was sent, with only the string escapes undone; they are not
  // parsed here.
  EXPECT_EQ(message.tool_calls->front().function.arguments, R"({"a":1})");
  EXPECT_EQ(reply->usage->completion_tokens, 5u);
  // Reached through the fifth usage element, so this also shows that the null in fourth place
  // keeps its position.
  EXPECT_EQ(reply->usage->completion_tokens_details->reasoning_tokens, 3u);
}

// Chunks are looser than replies in some places and stricter in others. A choice may be empty
// here, while a reply's choice needs its message. Yet a `choices` or `delta` that is present must
// not be null, although leaving it out is fine.
TEST(XaiWire, ChunkFailureTexts) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // The largest 64-bit number is still a valid created time, while a negative one fails. A tool
  // call's index of -1 and a null function both read without error.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"(["i","m",17])", "ok"},
      {R"(["i","m",17,[],null,null,1])", "invalid length 7, expected fewer elements in array"},
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"choices":{}})", "invalid type: map, expected a sequence"},
      {R"({"choices":[null]})", "invalid type: null, expected struct XaiStreamChoice"},
      {R"({"choices":[{}]})", "ok"},
      {R"({"choices":[{"delta":null}]})", "invalid type: null, expected struct XaiDelta"},
      {R"({"created":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"created":18446744073709551615})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"function":null}]}}]})", "ok"},
      {R"({"citations":["a",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"usage":null})", "ok"},
      {R"({"usage":"u"})", R"(invalid type: string "u", expected struct XaiUsageResponse)"},
      {"null", "invalid type: null, expected struct XaiStreamChunk"},
      {R"("c")", R"(invalid type: string "c", expected struct XaiStreamChunk)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chunk_failure(c.text), c.failure) << c.text;
}

// What the stream handler reads of a chunk in xAI's dialect, for comparing two reads of it.
std::string describe(const chat_completions::StreamChunk& c) {
  // Quoting a present text keeps it apart from an absent one: an empty string shows as two quotes
  // and a missing field as a bare dash.
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; };
  // The first chunk of the table below comes out as `"9f3c" "grok-4" 1718000000 [{" w" - - - -
  // 0}]`. The fields of a choice stand in the order content, reasoning, reasoning_content, tool
  // calls, finish reason, index.
  std::string out =
      opt(c.id) + " " + opt(c.model) + " " + (c.created ? std::to_string(*c.created) : "-") + " [";
  for (const chat_completions::StreamChoice& choice : c.choices) {
    const chat_completions::Delta& d = choice.delta;
    // Tool calls show only as present or absent, so two reads that differ inside a call would
    // still compare equal here.
    out += "{" + opt(d.content) + " " + opt(d.reasoning) + " " + opt(d.reasoning_content) + " " +
           (d.tool_calls ? "calls" : "-") + " " + opt(choice.finish_reason) + " " +
           (choice.index ? std::to_string(*choice.index) : "-") + "}";
  }
  return out + "]";
}

// The common reader of the chat-completions handler, in xAI's dialect, reads a chunk as xAI's
// own records do or leaves it to them.
TEST(XaiWire, CommonChunksReadAsXaisRecordsReadThem) {
  struct Case {
    const char* text;
    bool plain;
  };
  // The last column says whether the common reader takes the chunk itself. It declines a field of
  // a type it does not expect, even one such as the nested `reasoning`, and also a list of
  // citations, while null citations, index, role or usage do not stop it.
  const Case cases[] = {
      {R"({"id":"9f3c","object":"chat.completion.chunk","created":1718000000,"model":"grok-4",)"
       R"("system_fingerprint":"fp","choices":[{"index":0,"delta":{"content":" w","role":"assistant"}}]})",
       true},
      {R"({"choices":[{"index":2,"delta":{"reasoning_content":"r","reasoning":"not xai's"}}]})",
       true},
      {R"({"choices":[{"index":null,"delta":{"role":null},"finish_reason":"stop"}],"usage":null})",
       true},
      {R"({"choices":[{"delta":{"reasoning":{"nested":1}}}]})", false},
      {R"({"choices":[{"index":-1}]})", false},
      {R"({"choices":[{"index":"0"}]})", false},
      {R"({"choices":[{"delta":{"role":1}}]})", false},
      {R"({"choices":[],"citations":["https://a"]})", false},
      {R"({"choices":[],"citations":null})", true},
  };
  for (const Case& c : cases) {
    std::optional<chat_completions::StreamChunk> plain =
        chat_completions::read_plain_stream_chunk(c.text, detail::kXaiDialect);
    // Checked for every entry, because a reader that declined everything would otherwise pass with
    // nothing compared.
    EXPECT_EQ(plain.has_value(), c.plain) << c.text;
    auto read = read_xai_stream_chunk(*json::parse(c.text));
    // A declined chunk leaves nothing to compare. Whether xAI's own records accept it is not
    // asserted in this test.
    if (!plain) continue;
    ASSERT_TRUE(read.has_value()) << c.text;
    // Agreement is what lets the common reader stand in for xAI's records: a chunk it takes must
    // give the handler the same values.
    EXPECT_EQ(describe(*plain), describe(*read)) << c.text;
  }
}

}  // namespace
}  // namespace qelvo::providers::xai
