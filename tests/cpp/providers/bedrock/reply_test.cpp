// Converse replies to generate results, the reply records' failures, and the model's identity.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "providers/bedrock/config.hpp"
#include "providers/bedrock/model.hpp"
#include "providers/bedrock/wire.hpp"
#include "testing/openai_request_fixture.hpp"
#include "testing/scripted_chunks.hpp"

namespace qelvo::providers::bedrock {
namespace {

std::string mapped(std::string_view body) {
  auto result = map_converse_body(body, "m");
  if (!result) return "error: " + result.error().to_string();
  return core::generate_result_to_json(*result);
}

TEST(BedrockReply, ContentFinishAndUsage) {
  auto result = map_converse_body(
      R"({"output":{"message":{"role":"assistant","content":[{"text":"Hi"},
          {"toolUse":{"toolUseId":"t","name":"n","input":{"a":1}}},
          {"reasoningContent":{"reasoningText":{"text":"r"}}},
          {"reasoningContent":{"other":1}},{"image":{}}]}},
          "stopReason":"END_TURN","usage":{"inputTokens":10,"outputTokens":5,"totalTokens":15},
          "trace":{"x":1}})",
      "m");
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string json = core::generate_result_to_json(*result);
  EXPECT_NE(
      json.find(
          R"("content":[{"Text":{"text":"Hi"}},{"ToolCall":{"tool_call_id":"t",)"
          R"("tool_name":"n","input":{"a":1}}},{"Reasoning":{"text":"r","provider_metadata":null}}])"),
      std::string::npos)
      << json;
  EXPECT_EQ(result->finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_EQ(result->finish_reason.raw, "END_TURN");
  EXPECT_EQ(result->usage.input_tokens.total, 10u);
  EXPECT_EQ(result->usage.output_tokens.text, 5u);
  EXPECT_EQ(json::write(*result->usage.raw),
            R"({"inputTokens":10,"outputTokens":5,"totalTokens":15,"cacheReadInputTokens":null,)"
            R"("cacheWriteInputTokens":null})");
}

TEST(BedrockReply, StopReasonsAndSaturatingUsage) {
  const std::vector<std::pair<std::string, std::string>> reasons = {
      {"end_turn", "stop"},
      {"stop_sequence", "stop"},
      {"max_tokens", "length"},
      {"guardrail_intervened", "content-filter"},
      {"content_filtered", "content-filter"},
      {"tool_use", "tool-calls"},
      {"", "other"},
  };
  for (const auto& [raw, unified] : reasons) {
    auto result = map_converse_body(R"({"stopReason":")" + raw + R"("})", "m");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(core::finish_reason_name(result->finish_reason.unified), unified) << raw;
  }
  auto none = map_converse_body("{}", "m");
  EXPECT_FALSE(none->finish_reason.raw.has_value());
  EXPECT_FALSE(none->usage.raw.has_value());
  auto big = map_converse_body(
      R"({"usage":{"inputTokens":4294967295,"cacheReadInputTokens":4294967295}})", "m");
  EXPECT_EQ(big->usage.input_tokens.total, 4294967295u);
}

TEST(BedrockReply, ReadFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "error: JSON parse error: "},
      {R"({"stopReason":5})", "error: invalid response data: "},
      {R"({"output":{"message":{"content":[]}}})",
       "error: invalid response data: missing field `role`"},
      {R"({"output":{"message":{"role":"a","content":["x"]}}})", "error: invalid response data: "},
      {R"({"usage":{"inputTokens":4294967296}})", "error: invalid response data: "},
      {R"({"usage":{"inputTokens":-1}})", "error: invalid response data: "},
      {R"({"stopReason":"a","stopReason":"b"})", "error: invalid response data: duplicate field"},
      {"{} x", "error: JSON parse error: "},
  };
  for (const auto& [body, prefix] : cases) {
    SCOPED_TRACE(body);
    const std::string got = mapped(body);
    EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
  }
  EXPECT_EQ(mapped(R"({"output":null,"usage":null})").substr(0, 5), "{\"con");
}

TEST(BedrockModel, ConfigAndProviderRecord) {
  BedrockConfig config = new_bedrock_config("AKID", "secret", "eu-west-3");
  EXPECT_EQ(config.base_url, "https://bedrock-runtime.eu-west-3.amazonaws.com");
  auto model = create_bedrock_model(config, "vendor.m:0");
  const core::ProviderRecord record = model->provider_record();
  EXPECT_EQ(record.provider, "amazon-bedrock");
  EXPECT_EQ(record.base_url, "https://bedrock-runtime.eu-west-3.amazonaws.com");
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_EQ(json::write(*record.provider_options), R"({"auth_kind":"sigv4","max_retries":2})");
  EXPECT_EQ(bedrock_config_with_base_url(config, "http://h//").base_url, "http://h/");
  EXPECT_EQ(bedrock_config_with_base_url(config, "http://h").base_url, "http://h");
}

TEST(BedrockModel, RefusesTargetsThatAreNoUrlPieces) {
  using providers::openai::testing::call_options;
  const core::CallOptions options = call_options(R"("x")");
  struct Case {
    std::string region, model_id;
  };
  // Refused before anything is sent: a request would fail to connect instead.
  for (const Case& c : std::vector<Case>{{"us-east-1", "a?b"},
                                         {"us-east-1", "../x"},
                                         {"us-east-1.evil.example/", "m"},
                                         {"-x", "m"}}) {
    SCOPED_TRACE(c.region + " " + c.model_id);
    BedrockConfig config = new_bedrock_config("AKID", "secret", c.region);
    config.base_url = "http://127.0.0.1:1";
    auto model = create_bedrock_model(config, c.model_id);
    auto result = http::testing::run_task(model->do_generate(options));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(core::CoreErrorKind::InvalidArgument)) << result.error();
  }
}

}  // namespace
}  // namespace qelvo::providers::bedrock
