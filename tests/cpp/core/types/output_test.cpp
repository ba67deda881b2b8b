/*
 * Checks the JSON written for what a model call returns, above all which unset members are left
 * out and which are written as null. The tests build records in place and compare the exact text,
 * so member order counts too. Some results also go through a function that yields a JSON value,
 * which has to be written with the same members.
 */
#include "core/types/output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

// The unified reason is written in lower case with hyphens, so `ToolCalls` becomes `tool-calls`;
// `raw` keeps its text unchanged.
TEST(FinishReasonJson, RawIsAlwaysWritten) {
  EXPECT_EQ(json::to_text(FinishReason{UnifiedFinishReason::Stop, {}}),
            R"({"unified":"stop","raw":null})");
  EXPECT_EQ(json::to_text(FinishReason{UnifiedFinishReason::ContentFilter, "SAFETY"}),
            R"({"unified":"content-filter","raw":"SAFETY"})");
  EXPECT_EQ(json::write(finish_reason_to_value(UnifiedFinishReason::ToolCalls)), R"("tool-calls")");
  EXPECT_EQ(finish_reason_name(UnifiedFinishReason::Other), "other");
}

TEST(UsageJson, TotalAlwaysOtherCountsOnlyWhenReported) {
  EXPECT_EQ(json::to_text(TokenUsage{}), R"({"total":null})");
  TokenUsage cached;
  cached.cache_read = 7;
  EXPECT_EQ(json::to_text(cached), R"({"total":null,"cache_read":7})");
  // Zero is a reported count, not an absent one.
  TokenUsage full{10, 0, 3, 4, 5, 6};
  EXPECT_EQ(json::to_text(full),
            R"({"total":10,"no_cache":0,"cache_read":3,"cache_write":4,"text":5,"reasoning":6})");

  Usage usage;
  // The largest 32-bit unsigned value, which must be written in full and not as a negative number.
  usage.input_tokens.total = 4294967295u;
  EXPECT_EQ(json::to_text(usage),
            R"({"input_tokens":{"total":4294967295},"output_tokens":{"total":null}})");
  EXPECT_EQ(json::write(usage_to_value(usage)), json::to_text(usage));
  json::Object raw;
  raw.set("prompt_tokens", json::Value(4));
  // Unlike `total`, `raw` has no key until it is set, and then it comes last.
  usage.raw = json::Value(std::move(raw));
  EXPECT_EQ(json::write(usage_to_value(usage)),
            R"({"input_tokens":{"total":4294967295},"output_tokens":{"total":null},)"
            R"("raw":{"prompt_tokens":4}})");
  EXPECT_EQ(json::write(token_usage_to_value(cached)), R"({"total":null,"cache_read":7})");
}

// The variant's name is the only outer key. Missing details are written as null, not left out.
TEST(WarningJson, EveryVariantWithItsKeys) {
  EXPECT_EQ(json::to_text(Warning::unsupported("topK")),
            R"({"Unsupported":{"feature":"topK","details":null}})");
  EXPECT_EQ(json::to_text(Warning::compatibility("object documents",
                                                 "Object documents are converted to strings.")),
            R"({"Compatibility":{"feature":"object documents",)"
            R"("details":"Object documents are converted to strings."}})");
  EXPECT_EQ(json::to_text(Warning::deprecated("s", "m")),
            R"({"Deprecated":{"setting":"s","message":"m"}})");
  EXPECT_EQ(json::to_text(Warning::other("o")), R"({"Other":{"message":"o"}})");
}

TEST(ResultRecordsJson, OmissionRulesPerRecord) {
  EXPECT_EQ(json::to_text(ResponseMetadata{}), R"({"id":null,"timestamp":null,"model_id":null})");
  EXPECT_EQ(json::to_text(ToolCall{"c", "f", json::Value(json::Object()), {}, {}, {}}),
            R"({"tool_call_id":"c","tool_name":"f","input":{}})");
  // Input that is not valid JSON is carried as a string and written as one. `dynamic` is false but
  // set, so it is written, whereas the row above leaves it out.
  EXPECT_EQ(json::to_text(ToolCall{"c", "f", json::Value("{bad"), true, false, "sig"}),
            R"({"tool_call_id":"c","tool_name":"f","input":"{bad","provider_executed":true,)"
            R"("dynamic":false,"thought_signature":"sig"})");
  // The stand-alone source leaves out what the source output part writes as null.
  EXPECT_EQ(json::to_text(Source{"s", "url", {}, {}}), R"({"id":"s","source_type":"url"})");
  EXPECT_EQ(json::to_text(OutputContentPart(OutputContentPart::Source{"s", "url", {}, {}, {}})),
            R"({"Source":{"id":"s","source_type":"url","url":null,"title":null}})");
  EXPECT_EQ(json::to_text(ReasoningOutput{"r"}), R"({"text":"r"})");
  EXPECT_EQ(json::to_text(GeneratedFile{GeneratedFileData::Url{"u"}, "image/png"}),
            R"({"data":{"Url":{"url":"u"}},"media_type":"image/png"})");
}

// The trailing empty braces are unset optionals, so a member added in the middle of one of these
// records shifts the values after it.
TEST(OutputContentPartJson, ProviderMetadataOnlyAlwaysInReasoning) {
  EXPECT_EQ(json::to_text(OutputContentPart(OutputContentPart::Text{"t", {}})),
            R"({"Text":{"text":"t"}})");
  EXPECT_EQ(json::to_text(OutputContentPart(OutputContentPart::Reasoning{"r", {}})),
            R"({"Reasoning":{"text":"r","provider_metadata":null}})");
  EXPECT_EQ(json::to_text(OutputContentPart(
                OutputContentPart::Text{"t", json::Value(json::Array{json::Value(1)})})),
            R"({"Text":{"text":"t","provider_metadata":[1]}})");
  // A JSON null is a real input value and is written; only unset optionals disappear.
  EXPECT_EQ(json::to_text(OutputContentPart(
                OutputContentPart::ToolCall{"c", "f", json::Value(nullptr), {}, {}, {}, {}})),
            R"({"ToolCall":{"tool_call_id":"c","tool_name":"f","input":null}})");
  EXPECT_EQ(json::to_text(OutputContentPart(
                OutputContentPart::ToolResult{"c", "f", json::Value(1), true, {}, {}, {}})),
            R"({"ToolResult":{"tool_call_id":"c","tool_name":"f","result":1,"is_error":true}})");
  // Each level of choice adds its own key, which is why `data` and `Data` nest before the Base64
  // text.
  EXPECT_EQ(json::to_text(OutputContentPart(OutputContentPart::File{
                GeneratedFileData::Data{FileBytes(FileBytes::Base64{"AA"})}, "image/png", {}})),
            R"({"File":{"data":{"Data":{"data":{"Base64":"AA"}}},"media_type":"image/png"}})");
}

}  // namespace
}  // namespace qelvo::core
