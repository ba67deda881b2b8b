// The ConverseStream handler fed scripted event-stream messages: which parts come out, in order.

#include "providers/bedrock/stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types/stream_part.hpp"

namespace qelvo::providers::bedrock {
namespace {

aws::EventStreamHeader text_header(std::string name, std::string value) {
  return {std::move(name), aws::HeaderType::String, 0, std::move(value)};
}

aws::EventStreamMessage event(std::string type, std::string payload) {
  return {{text_header(":event-type", std::move(type)), text_header(":message-type", "event")},
          std::move(payload)};
}

aws::EventStreamMessage exception(std::string name, std::string payload) {
  return {
      {text_header(":exception-type", std::move(name)), text_header(":message-type", "exception")},
      std::move(payload)};
}

// Every part as its JSON form; the body ends after the messages.
std::vector<std::string> run(std::vector<aws::EventStreamMessage> messages,
                             detail::DeclaredToolNames tool_names = {}) {
  ConverseStreamHandler handler("m", "rid", std::nullopt, std::move(tool_names));
  adapter::PartEmitter out;
  for (auto& m : messages) {
    if (out.done()) break;
    adapter::feed_item<aws::EventStreamMessage>(
        handler, core::Result<aws::EventStreamMessage>(std::move(m)), out);
  }
  if (!out.done()) adapter::feed_item<aws::EventStreamMessage>(handler, std::nullopt, out);
  std::vector<std::string> parts;
  while (!out.empty())
    parts.push_back(core::stream_part_to_json(out.pop()));
  return parts;
}

const std::string kFinishError = R"({"Finish":{"finish_reason":{"unified":"error")";

TEST(BedrockStream, TextBlockUsageAndMetadata) {
  const auto parts =
      run({event("messageStart", R"({"role":"assistant"})"),
           event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hi"}})"),
           event("contentBlockStop", R"({"contentBlockIndex":0})"),
           event("messageStop", R"({"stopReason":"end_turn"})"),
           event("metadata", R"({"usage":{"inputTokens":1,"outputTokens":2},)"
                             R"("trace":{"t":1},"serviceTier":{"type":"x"}})")});
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], R"({"ResponseMetadata":{"id":"rid","timestamp":null,"model_id":"m"}})");
  EXPECT_EQ(parts[1], R"({"TextStart":{"id":"0"}})");
  EXPECT_EQ(parts[2], R"({"TextDelta":{"id":"0","delta":"Hi"}})");
  EXPECT_EQ(parts[3], R"({"TextEnd":{"id":"0"}})");
  EXPECT_NE(parts[4].find(R"({"unified":"stop","raw":"end_turn"})"), std::string::npos);
  EXPECT_NE(parts[4].find(R"("input_tokens":{"total":1,"no_cache":1,"cache_read":0,)"),
            std::string::npos);
  EXPECT_NE(parts[4].find(R"("provider_metadata":{"amazonBedrock":{"trace":{"t":1},)"
                          R"("serviceTier":{"type":"x"}},"bedrock":{"trace":{"t":1},)"),
            std::string::npos)
      << parts[4];
}

TEST(BedrockStream, ToolUseAndReasoning) {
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
  ASSERT_EQ(parts.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(parts[i], expected[i]);
  EXPECT_NE(parts.back().find(R"({"unified":"tool-calls","raw":"tool_use"})"), std::string::npos);
}

// Converse answers with the sanitised name; the caller gets the name it declared.
TEST(BedrockStream, ToolCallsComeBackUnderTheDeclaredName) {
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
  EXPECT_EQ(parts[1], R"({"ToolInputStart":{"id":"t1","tool_name":"get.weather"}})");
  EXPECT_EQ(parts[3], R"({"ToolCall":{"tool_call_id":"t1","tool_name":"get.weather","input":{}}})");
  EXPECT_EQ(parts[6], R"({"ToolCall":{"tool_call_id":"t2","tool_name":"other","input":{}}})");
}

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
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[3], R"({"TextDelta":{"id":"0","delta":"b"}})");
  EXPECT_EQ(parts[4], R"({"TextEnd":{"id":"0"}})");
  EXPECT_NE(parts[5].find(R"("provider_metadata":{"amazonBedrock":{"stopSequence":"END"},)"
                          R"("bedrock":{"stopSequence":"END"}})"),
            std::string::npos)
      << parts[5];
}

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
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_NE(parts[3].find(std::string(R"("provider_code":")") + name), std::string::npos)
        << parts[3];
    EXPECT_NE(parts[3].find(std::string(name) + ": boom"), std::string::npos);
    EXPECT_EQ(parts[4], R"({"TextEnd":{"id":"0"}})");
    EXPECT_EQ(parts[5].substr(0, kFinishError.size()), kFinishError);
  }
  // A body that ends without messageStop is no complete answer.
  const auto cut = run({event("contentBlockDelta", R"({"delta":{"text":"a"}})")});
  ASSERT_EQ(cut.size(), 6u);
  EXPECT_NE(cut[3].find("ended before its messageStop"), std::string::npos) << cut[3];
  EXPECT_EQ(cut[5].substr(0, kFinishError.size()), kFinishError);
}

}  // namespace
}  // namespace qelvo::providers::bedrock
