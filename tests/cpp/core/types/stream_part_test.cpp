/*
 * Pins the JSON text of stream parts: an object with a single key, the variant's name, whose value
 * holds the fields. Each case pairs a part with its exact text and is checked along two routes,
 * the direct writer stream_part_to_json and json::write over the value from json::to_value, so the
 * two cannot drift apart. Because texts are compared, key order and the choice between a null and
 * a left-out key are part of what is tested. A separate test covers appending to a buffer that
 * already holds text.
 */
#include "core/types/stream_part.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

// A failed parse is recorded and yields a default Value, so building the case list goes on without
// reading an empty result.
json::Value parsed(std::string_view text) {
  json::Expected<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// The json text is compared byte for byte, so it has to be compact and in the writer's key order.
struct Case {
  StreamPart part;
  std::string json;
};

class StreamPartJson : public ::testing::TestWithParam<Case> {};

TEST_P(StreamPartJson, WritesItsExactForm) {
  const Case& c = GetParam();
  EXPECT_EQ(stream_part_to_json(c.part), c.json);
  // The value form (for recordings) holds the same object.
  EXPECT_EQ(json::write(json::to_value(c.part)), c.json);
}

// Sets cache_read and reasoning, which an empty Usage leaves out of its JSON while still writing
// total as null. The two Finish cases show both: first the totals alone as null, then a total of
// 12 with cache_read 2 and a total of 5 with reasoning 1.
Usage known_usage() {
  Usage u;
  u.input_tokens.total = 12;
  u.input_tokens.cache_read = 2;
  u.output_tokens.total = 5;
  u.output_tokens.reasoning = 1;
  return u;
}

// Whether an absent field is written as null or left out depends on the variant. Text and tool
// parts leave theirs out, while Finish, ResponseMetadata and the ApiCall error write null; Source
// does both, with a null title and no key for its last field. False is not absence: dynamic is
// written when it is false and left out when it is unset. Errors differ too, as Aborted is a bare
// string and Other an object around its message.
INSTANTIATE_TEST_SUITE_P(
    Variants, StreamPartJson,
    ::testing::Values(
        Case{StreamPart::StreamStart{}, R"({"StreamStart":{"warnings":[]}})"},
        Case{StreamPart::StreamStart{{Warning::unsupported("seed")}},
             R"({"StreamStart":{"warnings":[{"Unsupported":{"feature":"seed","details":null}}]}})"},
        Case{StreamPart::TextStart{"0", {}}, R"({"TextStart":{"id":"0"}})"},
        Case{StreamPart::TextDelta{"0", "h\"i\n", {}},
             R"({"TextDelta":{"id":"0","delta":"h\"i\n"}})"},
        Case{StreamPart::TextDelta{"0", "x", parsed(R"({"openai":{"a":1}})")},
             R"({"TextDelta":{"id":"0","delta":"x","provider_metadata":{"openai":{"a":1}}}})"},
        Case{StreamPart::TextEnd{"0", {}}, R"({"TextEnd":{"id":"0"}})"},
        // The reasoning parts always carry provider_metadata.
        Case{StreamPart::ReasoningStart{"reasoning-0", {}},
             R"({"ReasoningStart":{"id":"reasoning-0","provider_metadata":null}})"},
        Case{StreamPart::ReasoningDelta{"reasoning-0", "d", {}},
             R"({"ReasoningDelta":{"id":"reasoning-0","delta":"d","provider_metadata":null}})"},
        Case{StreamPart::ReasoningEnd{"reasoning-0", {}},
             R"({"ReasoningEnd":{"id":"reasoning-0","provider_metadata":null}})"},
        Case{StreamPart::Finish{{UnifiedFinishReason::Length, "max_tokens"}, Usage{}, {}},
             R"({"Finish":{"finish_reason":{"unified":"length","raw":"max_tokens"},)"
             R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},)"
             R"("provider_metadata":null}})"},
        Case{StreamPart::Finish{{UnifiedFinishReason::Stop, {}}, known_usage(), {}},
             R"({"Finish":{"finish_reason":{"unified":"stop","raw":null},)"
             R"("usage":{"input_tokens":{"total":12,"cache_read":2},)"
             R"("output_tokens":{"total":5,"reasoning":1}},"provider_metadata":null}})"},
        Case{StreamPart::Error{CoreError::other("boom")},
             R"({"Error":{"error":{"Other":"boom"}}})"},
        Case{StreamPart::Error{CoreError::aborted()}, R"({"Error":{"error":"Aborted"}})"},
        Case{StreamPart::Error{CoreError::api_call({429, {}, "Rate limit", {}, {}, 1000, true})},
             R"({"Error":{"error":{"ApiCall":{"status_code":429,"provider_code":null,)"
             R"("message":"Rate limit","response_body":null,"request_id":null,)"
             R"("retry_after_ms":1000,"is_retryable":true}}}})"},
        Case{StreamPart::ToolInputStart{"call_1", "f", {}, {}, {}, {}},
             R"({"ToolInputStart":{"id":"call_1","tool_name":"f"}})"},
        Case{StreamPart::ToolInputStart{"call_1", "f", true, false, "T", {}},
             R"({"ToolInputStart":{"id":"call_1","tool_name":"f","provider_executed":true,)"
             R"("dynamic":false,"title":"T"}})"},
        Case{StreamPart::ToolInputDelta{"call_1", "{\"a\":", {}},
             R"({"ToolInputDelta":{"id":"call_1","delta":"{\"a\":"}})"},
        Case{StreamPart::ToolInputEnd{"call_1", {}}, R"({"ToolInputEnd":{"id":"call_1"}})"},
        Case{StreamPart::ToolCall{"call_1", "f", parsed(R"({"a":1})"), {}, {}, {}, {}},
             R"({"ToolCall":{"tool_call_id":"call_1","tool_name":"f","input":{"a":1}}})"},
        Case{StreamPart::ToolCall{"c", "f", json::Value("x"), {}, {}, "sig", {}},
             R"({"ToolCall":{"tool_call_id":"c","tool_name":"f","input":"x",)"
             R"("thought_signature":"sig"}})"},
        Case{StreamPart::ToolResult{"c", "web_search", parsed("[1]"), {}, true, {}, {}},
             R"({"ToolResult":{"tool_call_id":"c","tool_name":"web_search","result":[1],)"
             R"("preliminary":true}})"},
        Case{StreamPart::File{GeneratedFileData::Data{FileBytes::binary({0, 9})}, "image/png", {}},
             R"({"File":{"data":{"Data":{"data":{"Binary":[0,9]}}},"media_type":"image/png"}})"},
        Case{StreamPart::ResponseMetadata{}, R"({"ResponseMetadata":{"id":null,"timestamp":null,)"
                                             R"("model_id":null}})"},
        Case{StreamPart::ResponseMetadata{"r1", "2024-01-01T00:00:00Z", "m"},
             R"({"ResponseMetadata":{"id":"r1","timestamp":"2024-01-01T00:00:00Z",)"
             R"("model_id":"m"}})"},
        Case{StreamPart::Source{"annotation-0", "url", "https://a", {}, {}},
             R"({"Source":{"id":"annotation-0","source_type":"url","url":"https://a",)"
             R"("title":null}})"},
        // A raw event keeps its keys in received order.
        Case{StreamPart::Raw{parsed(R"({"z":1,"a":{"y":2.5,"b":null}})")},
             R"({"Raw":{"raw_value":{"z":1,"a":{"y":2.5,"b":null}}}})"}));

TEST(StreamPartWriting, AppendsToAReusedBuffer) {
  // The leading "x" has to survive: the writer appends and does not clear, so a caller that reuses
  // the buffer empties it between parts itself.
  std::string out = "x";
  write_stream_part(out, StreamPart::TextEnd{"1", {}});
  EXPECT_EQ(out, R"(x{"TextEnd":{"id":"1"}})");
  // name() gives the same word that serves as the outer key in the JSON.
  EXPECT_EQ(StreamPart(StreamPart::Raw{}).name(), "Raw");
}

}  // namespace
}  // namespace qelvo::core
