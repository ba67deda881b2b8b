// Converse replies to generate results, the reply records' failures, and the model's identity.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "providers/bedrock/config.hpp"
#include "providers/bedrock/model.hpp"
#include "providers/bedrock/protocol.hpp"
#include "providers/bedrock/wire.hpp"
#include "testing/openai_request_fixture.hpp"
#include "testing/scripted_chunks.hpp"

namespace qelvo::providers::bedrock {
namespace {

// Folds success and failure into one string, so a test can match either by text: a mapped reply
// gives its generate-result JSON, a refused one gives "error: " and the error's text. The model id
// is fixed at "m".
std::string mapped(std::string_view body) {
  auto result = map_converse_body(body, "m");
  if (!result) return "error: " + result.error().to_string();
  return core::generate_result_to_json(*result);
}

// Covers one block of each kind the mapping keeps, plus two it drops without failing the reply: a
// `reasoningContent` that has no `reasoningText`, and an `image`.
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
  // The needle runs to the closing bracket of the content array, so it also proves that nothing
  // was added after the reasoning block for the two dropped ones.
  EXPECT_NE(
      json.find(
          R"("content":[{"Text":{"text":"Hi"}},{"ToolCall":{"tool_call_id":"t",)"
          R"("tool_name":"n","input":{"a":1}}},{"Reasoning":{"text":"r","provider_metadata":null}}])"),
      std::string::npos)
      << json;
  // Stop reasons match by exact case: "end_turn" maps to stop in the table further down, while
  // "END_TURN" falls to Other. The raw spelling is kept for the caller either way.
  EXPECT_EQ(result->finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_EQ(result->finish_reason.raw, "END_TURN");
  EXPECT_EQ(result->usage.input_tokens.total, 10u);
  EXPECT_EQ(result->usage.output_tokens.text, 5u);
  // The raw usage is written from the record that was read, not copied from the body: the two
  // cache counters the body never sent appear as null.
  EXPECT_EQ(json::write(*result->usage.raw),
            R"({"inputTokens":10,"outputTokens":5,"totalTokens":15,"cacheReadInputTokens":null,)"
            R"("cacheWriteInputTokens":null})");
}

// A system tool runs at Bedrock: its call is no call for the caller to run, and its result is
// kept, under the call's name, with what the next request must send back of it.
TEST(BedrockReply, SystemToolCallAndItsResult) {
  // The second result names "tu9", which no `toolUse` in this reply carries. It must still be
  // kept, with an empty tool name, rather than dropped or given the name of the other call.
  const std::string json = mapped(
      R"({"output":{"message":{"role":"assistant","content":[{"text":"Let me compute."},
          {"toolUse":{"toolUseId":"tu1","name":"nova_code_interpreter","type":"server_tool_use",
            "input":{"snippet":"print(6*7)\n"}}},
          {"toolResult":{"toolUseId":"tu1","content":[{"json":{"stdOut":"42\n","stdErr":"",
            "exitCode":0,"isError":false}}],"status":"success",
            "type":"nova_code_interpreter_result"}},
          {"toolResult":{"toolUseId":"tu9","content":[{"text":"Traceback"}],"status":"error"}},
          {"text":"It is 42."}]}},"stopReason":"end_turn"})");
  // What the next request needs of the result. It is spliced in twice below because the provider
  // metadata is repeated under both "amazonBedrock" and "bedrock".
  const std::string meta_result =
      R"({"type":"nova_code_interpreter_result","status":"success","content":[{"json":)"
      R"({"stdOut":"42\n","stdErr":"","exitCode":0,"isError":false}}]})";
  // Checks the whole content array in order. "is_error" is written only for the result whose
  // status is "error", and the metadata of "tu9" has no "type" because its block sent none.
  EXPECT_NE(
      json.find(
          R"("content":[{"Text":{"text":"Let me compute."}},{"ToolCall":{"tool_call_id":"tu1",)"
          R"("tool_name":"nova_code_interpreter","input":{"snippet":"print(6*7)\n"},)"
          R"("provider_executed":true,"provider_metadata":{"amazonBedrock":)"
          R"({"type":"server_tool_use"},"bedrock":{"type":"server_tool_use"}}}},)"
          R"({"ToolResult":{"tool_call_id":"tu1","tool_name":"nova_code_interpreter",)"
          R"("result":[{"json":{"stdOut":"42\n","stdErr":"","exitCode":0,"isError":false}}],)"
          R"("provider_metadata":{"amazonBedrock":)" +
          meta_result + R"(,"bedrock":)" + meta_result +
          R"(}}},{"ToolResult":{"tool_call_id":"tu9","tool_name":"","result":)"
          R"([{"text":"Traceback"}],"is_error":true,"provider_metadata":{"amazonBedrock":)"
          R"({"status":"error","content":[{"text":"Traceback"}]},"bedrock":)"
          R"({"status":"error","content":[{"text":"Traceback"}]}}}},)"
          R"({"Text":{"text":"It is 42."}}])"),
      std::string::npos)
      << json;
}

// Pairs each raw stop reason with its unified name, then checks absent fields and token counts at
// the 32-bit limit.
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
  const std::string output = R"("output":{"message":{"role":"assistant","content":[]}})";
  for (const auto& [raw, unified] : reasons) {
    // The pieces join to {"output":...,"stopReason":"end_turn"} for the first row. The last row
    // sends an empty string, which is a present but unknown reason and so gives "other".
    auto result = map_converse_body(R"({)" + output + R"(,"stopReason":")" + raw + R"("})", "m");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(core::finish_reason_name(result->finish_reason.unified), unified) << raw;
  }
  // Leaving out `stopReason` and `usage` is no failure. Both raw values stay unset, so a caller
  // can tell a missing reason from an empty one.
  auto none = map_converse_body("{" + output + "}", "m");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->finish_reason.raw.has_value());
  EXPECT_FALSE(none->usage.raw.has_value());
  // Both counters are at the largest 32-bit value. Adding them in 32 bits would wrap to
  // 4294967294, and in 64 bits would give 8589934590; the expected total stays at 4294967295.
  auto big = map_converse_body(
      "{" + output + R"(,"usage":{"inputTokens":4294967295,"cacheReadInputTokens":4294967295}})",
      "m");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->usage.input_tokens.total, 4294967295u);
}

TEST(BedrockReply, ReadFailures) {
  // Text that is no JSON, trailing text included, gives a parse error; JSON of the wrong shape
  // gives invalid response data. The count 4294967296 is one past the largest accepted value. The
  // duplicate `stopReason` is reported although `output` is missing as well, so the fields are
  // read before the check for `output.message`.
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
      // A 200 without the reply's `output.message` holds no answer.
      {"{}", "error: invalid response data: Bedrock Converse reply holds no `output.message`"},
      {R"({"output":null,"usage":null})", "error: invalid response data: Bedrock Converse reply"},
      {R"({"output":{}})", "error: invalid response data: Bedrock Converse reply"},
      {R"({"message":"Internal server error"})", "error: invalid response data: Bedrock Converse"},
  };
  for (const auto& [body, prefix] : cases) {
    SCOPED_TRACE(body);
    const std::string got = mapped(body);
    // Only the start is compared, which leaves the wording after it free to change. A body that
    // maps by mistake yields result JSON without the "error: " start and fails here with that JSON
    // printed.
    EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
  }
}

// Covers the endpoint built from the region, the record that describes the model, and how a
// replacement base URL is trimmed.
TEST(BedrockModel, ConfigAndProviderRecord) {
  BedrockConfig config = new_bedrock_config("AKID", "secret", "eu-west-3");
  EXPECT_EQ(config.base_url, "https://bedrock-runtime.eu-west-3.amazonaws.com");
  auto model = create_bedrock_model(config, "vendor.m:0");
  const core::ProviderRecord record = model->provider_record();
  EXPECT_EQ(record.provider, "amazon-bedrock");
  EXPECT_EQ(record.base_url, "https://bedrock-runtime.eu-west-3.amazonaws.com");
  EXPECT_EQ(record.api_key_source, "explicit");
  // Compared as a whole string, so a further option added to the record, a credential for example,
  // would fail the test.
  EXPECT_EQ(json::write(*record.provider_options), R"({"auth_kind":"sigv4","max_retries":2})");
  EXPECT_EQ(bedrock_config_with_base_url(config, "http://h//").base_url, "http://h/");
  EXPECT_EQ(bedrock_config_with_base_url(config, "http://h").base_url, "http://h");
}

// Each case has one value that cannot stand as a single piece of the URL: "?" would start a query,
// "../x" would change the path, and the two regions are not valid host labels.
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
    // Set after the region was given, so the URL itself no longer contains the region. The bad
    // regions must therefore be refused by a check of the region, not of the finished URL.
    config.base_url = "http://127.0.0.1:1";
    auto model = create_bedrock_model(config, c.model_id);
    auto result = http::testing::run_task(model->do_generate(options));
    ASSERT_FALSE(result.has_value());
    // The error kind is what matters here. A connection that failed at port 1 would also leave no
    // value, and would pass the check above.
    EXPECT_TRUE(result.error().is(core::CoreErrorKind::InvalidArgument)) << result.error();
  }
}

}  // namespace
}  // namespace qelvo::providers::bedrock
