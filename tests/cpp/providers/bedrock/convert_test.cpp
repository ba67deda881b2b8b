// Converse request bodies, byte for byte, from prompts and options as the binding reads them.

#include "providers/bedrock/convert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::bedrock {
namespace {

using providers::openai::testing::call_options;

// Builds a request and writes it as text, so that key order and number format are checked along
// with the values. A refusal comes back as "error: " and its message, which lets one comparison
// serve both outcomes. Warnings are not collected here; `body_and_warnings` does that.
std::string body(std::string_view prompt, std::string_view opts = "{}",
                 std::string_view model = "anthropic.claude-3-haiku") {
  core::Result<json::Value> built = build_bedrock_request(model, call_options(prompt, opts));
  return built ? json::write(*built) : "error: " + built.error().to_string();
}

// Wraps content parts in a prompt of one user message. The parts are spliced in as they are, so
// several must already be separated by commas.
std::string user(std::string_view parts) {
  return std::string(R"([{"role":"user","content":[)") + std::string(parts) + "]}]";
}

// The inner quotes belong to the value: the prompt is JSON, and a bare JSON string is read as one
// user message.
constexpr std::string_view kHi = R"("Hi")";
// Left without its closing brace on purpose. A test appends a tail that begins with a comma, or
// nothing, and then the "}".
constexpr std::string_view kHiMessages =
    R"({"messages":[{"role":"user","content":[{"text":"Hi"}]}])";

TEST(BedrockBody, InferenceReasoningAndAdditionalFields) {
  struct Case {
    std::string opts, tail;
  };
  // A bare key and value without braces, so the rows can place it under different provider keys or
  // beside other fields.
  const std::string reasoning = R"("reasoningConfig":{"type":"enabled","budgetTokens":2000})";
  // The thinking budget is added to the caller's output limit: 1000 + 2000 gives `maxTokens` 3000.
  // Without a limit there is nothing to add to, and no `inferenceConfig` is sent. For the largest
  // limit, 4294967295 + 10 would wrap to 9 in 32 bits. `top_k` has no place in `inferenceConfig`
  // and goes to the additional fields, an empty stop list is still sent, and temperature 0 is
  // written 0.0. A `reasoningConfig` under `amazonBedrock` is not read.
  const std::vector<Case> cases = {
      {"{}", ""},
      {R"({"max_output_tokens":1000,"temperature":0,"top_p":0.9,"top_k":40,"stop_sequences":[]})",
       R"(,"inferenceConfig":{"maxTokens":1000,"temperature":0.0,"topP":0.9,"stopSequences":[]},)"
       R"("additionalModelRequestFields":{"top_k":40})"},
      {R"({"max_output_tokens":1000,"provider_options":{"bedrock":{)" + reasoning + "}}}",
       R"(,"inferenceConfig":{"maxTokens":3000},)"
       R"("additionalModelRequestFields":{"thinking":{"type":"enabled","budget_tokens":2000}})"},
      {R"({"provider_options":{"bedrock":{)" + reasoning + "}}}",
       R"(,"additionalModelRequestFields":{"thinking":{"type":"enabled","budget_tokens":2000}})"},
      // The sum saturates at the 32-bit bound.
      {R"({"max_output_tokens":4294967295,"provider_options":{"bedrock":{"reasoningConfig":)"
       R"({"type":"enabled","budgetTokens":10}}}})",
       R"(,"inferenceConfig":{"maxTokens":4294967295},)"
       R"("additionalModelRequestFields":{"thinking":{"type":"enabled","budget_tokens":10}})"},
      // "thinking" keeps its place among the copied fields.
      {R"({"provider_options":{"bedrock":{"additionalModelRequestFields":{"thinking":{"x":1},)"
       R"("top_k":5},)" +
           reasoning + "}}}",
       R"(,"additionalModelRequestFields":{"thinking":{"type":"enabled","budget_tokens":2000},)"
       R"("top_k":5})"},
      {R"({"provider_options":{"amazonBedrock":{)" + reasoning + "}}}", ""},
      // Settings Converse does not take are dropped silently.
      {R"({"seed":1,"presence_penalty":0.5,"response_format":{"Json":{}}})", ""},
  };
  for (const auto& c : cases) {
    // Names the row by its options when a comparison fails, since the expected tail alone may be
    // empty in several rows.
    SCOPED_TRACE(c.opts);
    EXPECT_EQ(body(kHi, c.opts), std::string(kHiMessages) + c.tail + "}");
  }
  // "disabled" wins over the call's reasoning effort, which a thinking Claude takes otherwise.
  constexpr std::string_view kThinker = "anthropic.claude-sonnet-4-5-20250929-v1:0";
  // Checks just that a budget is sent, not its size, so a change in how effort maps to tokens does
  // not break this test.
  EXPECT_NE(body(kHi, R"({"reasoning":"high"})", kThinker).find("budget_tokens"),
            std::string::npos);
  EXPECT_EQ(body(kHi,
                 R"({"reasoning":"high","provider_options":{"bedrock":{"reasoningConfig":)"
                 R"({"type":"disabled"}}}})",
                 kThinker),
            std::string(kHiMessages) + "}");
  // A config that sends nothing says so.
  for (const char* config : {R"({"budgetTokens":2000})", R"({"type":"enabled"})"}) {
    SCOPED_TRACE(config);
    // Each config lacks one half: a budget without a type, or "enabled" without a budget. Neither
    // can be turned into a thinking field, so the request is still built and the caller learns of
    // it through the warning.
    std::vector<core::Warning> warnings;
    ASSERT_TRUE(build_bedrock_request(
        kThinker,
        call_options(kHi, std::string(R"({"provider_options":{"bedrock":{"reasoningConfig":)") +
                              config + "}}}"),
        &warnings));
    // Must stop the test on failure, because the first warning is read next.
    ASSERT_EQ(warnings.size(), 1u);
    // `std::get` throws if the warning is of another kind, so this checks the kind too. The
    // feature is compared by its start, as the two configs may name different keys below it.
    EXPECT_TRUE(std::get<core::Warning::Unsupported>(warnings[0])
                    .feature.starts_with("provider_options.bedrock.reasoningConfig"));
  }
  // Wrong shapes are refused, naming the key.
  for (const char* config :
       {R"({"type":"enabled","budgetTokens":2000.0})", R"({"type":"Enabled","budgetTokens":1})",
        R"({"type":"enabled","budgetTokens":-1})"}) {
    // The three shapes are a budget written as a float, even a whole one, a type with the wrong
    // letter case, and a negative budget. Unlike the incomplete configs above, these fail the
    // build.
    SCOPED_TRACE(config);
    EXPECT_TRUE(body(kHi, std::string(R"({"provider_options":{"bedrock":{"reasoningConfig":)") +
                              config + "}}}")
                    .starts_with("error: invalid argument: invalid "));
  }
}

TEST(BedrockBody, ToolConfiguration) {
  // Also a fragment without braces, so a row can add `tool_choice` after it. It mixes a name with
  // characters Converse does not take, a description of mere whitespace, a null schema and a
  // provider tool with no Converse form.
  const std::string tools =
      R"("tools":[{"type":"function","name":"get.weather now","description":"  Weather ",)"
      R"("input_schema":{"type":"object"},"strict":false},)"
      R"({"type":"function","name":"b","description":" \n ","input_schema":null},)"
      R"({"type":"provider","id":"x.y","name":"y","args":{}}])";
  // The dot and the space are removed from "get.weather now". The description keeps its outer
  // spaces, and `strict` is sent even when false, because the caller set it.
  const std::string spec_a =
      R"({"toolSpec":{"name":"getweathernow","description":"  Weather ","strict":false,)"
      R"("inputSchema":{"json":{"type":"object"}}}})";
  // A description of whitespace only is dropped, and so is the unset `strict` flag, while a null
  // schema goes out as null rather than as an empty object.
  const std::string spec_b = R"({"toolSpec":{"name":"b","inputSchema":{"json":null}}})";
  // The sent name is the part of the id after "bedrock.", here `nova_code_interpreter`; the
  // caller's own name, "code", does not appear in the request.
  const std::string system_tool =
      R"({"type":"provider","id":"bedrock.nova_code_interpreter","name":"code","args":{}})";
  struct Case {
    std::string opts, model, tail;
  };
  // Without a choice the model gets "auto", and "required" becomes "any". Choosing one tool also
  // cuts the list to it: "b" sends `spec_b` alone. A name that matches no tool, such as "zz",
  // leaves no tools and so no `toolConfig`, just as "none" does for this prompt, which has no tool
  // blocks. Function tools are listed before system tools whatever the declared order, and system
  // tools alone go without a `toolChoice`.
  const std::vector<Case> cases = {
      {"{" + tools + "}", "anthropic.claude-3-haiku",
       R"(,"toolConfig":{"tools":[)" + spec_a + "," + spec_b + R"(],"toolChoice":{"auto":{}}})"},
      {"{" + tools + R"(,"tool_choice":"required"})", "m",
       R"(,"toolConfig":{"tools":[)" + spec_a + "," + spec_b + R"(],"toolChoice":{"any":{}}})"},
      {"{" + tools + R"(,"tool_choice":{"type":"tool","toolName":"b"}})", "m",
       R"(,"toolConfig":{"tools":[)" + spec_b + R"(],"toolChoice":{"tool":{"name":"b"}}})"},
      {"{" + tools + R"(,"tool_choice":{"type":"tool","toolName":"zz"}})", "m", ""},
      {"{" + tools + R"(,"tool_choice":"none"})", "m", ""},
      // No strict flag for models that refuse it.
      {"{" + tools + "}", "us.anthropic.claude-sonnet-5-v1",
       R"(,"toolConfig":{"tools":[{"toolSpec":{"name":"getweathernow","description":)"
       R"("  Weather ","inputSchema":{"json":{"type":"object"}}}},)" +
           spec_b + R"(],"toolChoice":{"auto":{}}})"},
      {R"({"tools":[{"type":"provider","id":"x.y","name":"y","args":{}}]})", "m", ""},
      // Bedrock's own system tools, alone and beside a function tool.
      {R"({"tools":[)" + system_tool + "]}", "m",
       R"(,"toolConfig":{"tools":[{"systemTool":{"name":"nova_code_interpreter"}}]})"},
      {R"({"tools":[)" + system_tool + R"(,{"type":"function","name":"b","input_schema":null}]})",
       "m",
       R"(,"toolConfig":{"tools":[)" + spec_b +
           R"(,{"systemTool":{"name":"nova_code_interpreter"}}],"toolChoice":{"auto":{}}})"},
      {R"({"tools":[)" + system_tool + R"(],"tool_choice":"none"})", "m", ""},
      // The caller names the chosen tool as declared; both go out sanitised.
      {"{" + tools + R"(,"tool_choice":{"type":"tool","toolName":"get.weather now"}})", "m",
       R"(,"toolConfig":{"tools":[)" + spec_a +
           R"(],"toolChoice":{"tool":{"name":"getweathernow"}}})"},
  };
  for (const auto& c : cases) {
    // The model belongs in the trace, since the same tools give different bodies for different
    // models.
    SCOPED_TRACE(c.opts + " " + c.model);
    EXPECT_EQ(body(kHi, c.opts, c.model), std::string(kHiMessages) + c.tail + "}");
  }
}

TEST(BedrockPrompt, GroupingSystemAndToolResults) {
  // The `messages` key is written even when the list is empty, while `system` is absent without
  // system text.
  EXPECT_EQ(body("[]"), R"({"messages":[]})");
  // System texts move to the top-level `system` list, a cache point following its text as a block
  // of its own. The system message between u1 and u2 also ends the first user group, so u2 opens a
  // new one, which the tool message then joins. In the results, a JSON value is written as text.
  // The fixed denial text needs a `value` key, even a null one: t3 has it, while t4 has none and
  // is sent whole as JSON text. In t5 the file becomes a document, and the unknown item falls back
  // to its JSON.
  EXPECT_EQ(
      body(R"([{"role":"system","content":"s1"},{"role":"user","content":"u1"},
               {"role":"system","content":[{"type":"text","text":"s2",
                 "provider_options":{"amazonBedrock":{"cachePoint":{"type":"default"}}}}]},
               {"role":"user","content":"u2"},
               {"role":"tool","content":[{"type":"tool_result","tool_call_id":"t1","tool_name":"n",
                 "result":{"type":"json","value":{"a":[1,2]}}},
                 {"type":"tool_result","tool_call_id":"t2","result":"plain"},
                 {"type":"tool_result","tool_call_id":"t3","result":{"type":"execution-denied","value":null}},
                 {"type":"tool_result","tool_call_id":"t4","result":{"type":"execution-denied"}},
                 {"type":"tool_result","tool_call_id":"t5","result":{"type":"content","value":[
                   {"type":"text","text":"x"},{"type":"file","data":{"data":"QUJD"},"mediaType":"text/csv"},
                   {"type":"other","n":1}]}}]}])"),
      R"({"messages":[{"role":"user","content":[{"text":"u1"}]},)"
      R"({"role":"user","content":[{"text":"u2"},)"
      R"({"toolResult":{"toolUseId":"t1","content":[{"text":"{\"a\":[1,2]}"}]}},)"
      R"({"toolResult":{"toolUseId":"t2","content":[{"text":"plain"}]}},)"
      R"({"toolResult":{"toolUseId":"t3","content":[{"text":"Tool call execution denied."}]}},)"
      R"({"toolResult":{"toolUseId":"t4","content":[{"text":"{\"type\":\"execution-denied\"}"}]}},)"
      R"({"toolResult":{"toolUseId":"t5","content":[{"text":"x"},)"
      R"({"document":{"format":"csv","name":"document-1","source":{"bytes":"QUJD"}}},)"
      R"({"text":"{\"type\":\"other\",\"n\":1}"}]}}]}],)"
      R"("system":[{"text":"s1"},{"text":"s2"},{"cachePoint":{"type":"default"}}]})");
}

TEST(BedrockPrompt, AssistantTextReasoningAndToolCalls) {
  // The second assistant message ends the prompt and the first does not, which matters for
  // whitespace. The tool inputs are an array, an object and a string, because Converse input must
  // be an object.
  const std::string prompt =
      R"([{"role":"user","content":"q"},
          {"role":"assistant","content":[{"type":"text","text":"  kept  "},
            {"type":"tool_call","tool_call_id":"c1","tool_name":"a.b c!","input":[1]},
            {"type":"tool_call","tool_call_id":"c2","tool_name":"!!","input":{"k":1}},
            {"type":"tool_call","tool_call_id":"c3","tool_name":"天気","input":"s"}]},
          {"role":"user","content":"q2"},
          {"role":"assistant","content":[{"type":"reasoning","text":"r","signature":null},
            {"type":"reasoning","text":"why","signature":"sig"},{"type":"text","text":" "},
            {"type":"text","text":"  last  "}]}])";
  // Text is trimmed at the very end of the prompt: "  last  " loses its spaces, but "  kept  " and
  // the lone " " before the last part keep theirs. Inputs that are not objects are wrapped under
  // `rawInvalidInput`. A name keeps its letters, non-Latin ones too, so "a.b c!" becomes "abc",
  // and "!!", with nothing left, becomes "_". The unsigned reasoning is gone. As the call declares
  // no tools, the three called names are declared in call order.
  EXPECT_EQ(
      body(prompt),
      R"({"messages":[{"role":"user","content":[{"text":"q"}]},)"
      R"({"role":"assistant","content":[{"text":"  kept  "},)"
      R"({"toolUse":{"toolUseId":"c1","name":"abc","input":{"rawInvalidInput":[1]}}},)"
      R"({"toolUse":{"toolUseId":"c2","name":"_","input":{"k":1}}},)"
      R"({"toolUse":{"toolUseId":"c3","name":"天気","input":{"rawInvalidInput":"s"}}}]},)"
      R"({"role":"user","content":[{"text":"q2"}]},)"
      R"({"role":"assistant","content":[)"
      R"({"reasoningContent":{"reasoningText":{"text":"why","signature":"sig"}}},)"
      R"({"text":" "},{"text":"last"}]}],)"
      R"("toolConfig":{"tools":[{"toolSpec":{"name":"abc","inputSchema":{"json":{"type":"object"}}}},)"
      R"({"toolSpec":{"name":"_","inputSchema":{"json":{"type":"object"}}}},)"
      R"({"toolSpec":{"name":"天気","inputSchema":{"json":{"type":"object"}}}}]}})");
}

// Puts the body on the first line and each warning on a line of its own after it. JSON text
// escapes newlines inside strings, so the first real newline marks the end of the body. The result
// is dereferenced unchecked: use this for prompts the builder accepts, and `body` for refusals.
std::string body_and_warnings(std::string_view prompt, std::string_view opts = "{}") {
  std::vector<core::Warning> warnings;
  std::string out = json::write(*build_bedrock_request(
      "m", providers::openai::testing::call_options(prompt, opts), &warnings));
  for (const core::Warning& w : warnings) {
    // A warning gives its message or, for an unsupported setting, its details. Without details it
    // still adds a bare newline, so its presence shows in the output.
    if (const auto* other = std::get_if<core::Warning::Other>(&w))
      out += "\n" + other->message;
    else
      out += "\n" + std::get<core::Warning::Unsupported>(w).details.value_or("");
  }
  return out;
}

// Converse refuses a message with no content. Reasoning without a signature has no Converse form
// and is left out with a warning, beside other content or alone; a message with nothing left is
// left out, and the messages around it join when they have one role.
TEST(BedrockPrompt, NoMessageGoesOutEmpty) {
  // The same question before and after the assistant turn; when that turn vanishes, both texts
  // must end up in one user message.
  const std::string q = R"({"role":"user","content":"q"})";
  const std::string q2 = R"({"role":"user","content":"q2"})";
  // The index counts the caller's prompt from 0, not the messages sent, so the turn after `q` is
  // 1.
  const std::string left_out =
      "\nBedrock Converse refuses a message without content: the assistant message at prompt "
      "index 1 has nothing Converse can carry and is left out";
  // This is the wording for a message that vanishes because of its unsigned reasoning. When other
  // content remains, the last clause is missing, so that row spells out its own text.
  const auto unsigned_left_out = [](int parts) {
    return "\nBedrock Converse takes reasoning back only with the signature (or the redacted "
           "data) its reply gave: the assistant message at prompt index 1 has " +
           std::to_string(parts) +
           " reasoning part(s) without one, which are not sent; left with nothing, the message "
           "is not sent";
  };
  struct Case {
    std::string prompt, expected;
  };
  // Unsigned parts are counted whatever they hold: "Think." and " " make 2, and an empty one still
  // makes 1. A message emptied this way gets the reasoning warning alone, not the general one as
  // well. Text of nothing but whitespace counts as no content when it stands alone, and then the
  // general warning applies. The last row shows that joining works for assistant turns as for user
  // turns.
  const std::vector<Case> cases = {
      // The unsigned reasoning of a model such as Qwen, then the next turn: not its visible text.
      {"[" + q +
           R"(,{"role":"assistant","content":[{"type":"reasoning","text":"Think.","signature":null},
          {"type":"reasoning","text":" ","signature":null}]},)" +
           q2 + "]",
       R"({"messages":[{"role":"user","content":[{"text":"q"},{"text":"q2"}]}]})" +
           unsigned_left_out(2)},
      // As the prompt's last message.
      {"[" + q +
           R"(,{"role":"assistant","content":[{"type":"reasoning","text":"Think. ","signature":null}]}])",
       R"({"messages":[{"role":"user","content":[{"text":"q"}]}]})" + unsigned_left_out(1)},
      // Beside other content it is still left out, with a warning.
      {"[" + q +
           R"(,{"role":"assistant","content":[{"type":"reasoning","text":"r","signature":null},
          {"type":"text","text":"a"}]}])",
       R"({"messages":[{"role":"user","content":[{"text":"q"}]},)"
       R"({"role":"assistant","content":[{"text":"a"}]}]})"
       "\nBedrock Converse takes reasoning back only with the signature (or the redacted data) "
       "its reply gave: the assistant message at prompt index 1 has 1 reasoning part(s) without "
       "one, which are not sent"},
      {"[" + q + R"(,{"role":"assistant","content":[{"type":"text","text":" \n"}]},)" + q2 + "]",
       R"({"messages":[{"role":"user","content":[{"text":"q"},{"text":"q2"}]}]})" + left_out},
      {"[" + q +
           R"(,{"role":"assistant","content":[{"type":"reasoning","text":"","signature":null}]}])",
       R"({"messages":[{"role":"user","content":[{"text":"q"}]}]})" + unsigned_left_out(1)},
      // A user message of nothing Converse carries, between two assistant turns.
      {R"([{"role":"assistant","content":"a1"},{"role":"user","content":[]},)"
       R"({"role":"assistant","content":"a2"}])",
       R"({"messages":[{"role":"assistant","content":[{"text":"a1"},{"text":"a2"}]}]})"
       "\nBedrock Converse refuses a message without content: the user message at prompt index 1 "
       "has nothing Converse can carry and is left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    // Because the warnings are part of the compared string, an extra, missing or reordered one
    // fails the row too.
    EXPECT_EQ(body_and_warnings(c.prompt), c.expected);
  }
}

// The caller's tool results given alone in an assistant message after a user message: the
// assistant turn is left out, and the results join that user message rather than follow it as a
// second one, which Converse refuses.
TEST(BedrockPrompt, ResultsCarriedOutOfAnEmptyTurnJoinTheUserMessage) {
  struct Case {
    std::string prompt, messages;
  };
  // The closing bracket is left off so that a row can end the prompt here or add more turns. The
  // result for c1 sits in an assistant message, although Converse takes it in a user message.
  const std::string before = R"([{"role":"assistant","content":[{"type":"tool_call",)"
                             R"("tool_call_id":"c1","tool_name":"f","input":{}}]},)"
                             R"({"role":"user","content":"q"},)"
                             R"({"role":"assistant","content":[{"type":"tool_result",)"
                             R"("tool_call_id":"c1","tool_name":"f","result":"sunny"}]})";
  // The text stays first and the result follows it within one user message. This fragment is left
  // open too, for the same reason as the prompt.
  const std::string joined =
      R"([{"role":"assistant","content":[{"toolUse":{"toolUseId":"c1","name":"f","input":{}}}]},)"
      R"({"role":"user","content":[{"text":"q"},{"toolResult":{"toolUseId":"c1",)"
      R"("content":[{"text":"sunny"}]}}]})";
  // The results must be placed both when the prompt ends there and when another turn follows. In
  // the second row the system message leaves the list, so the model's next turn comes straight
  // after the joined user message.
  const Case cases[] = {
      // The last turn of the prompt.
      {before + "]", joined + "]"},
      // A system message, then the model's next turn.
      {before + R"(,{"role":"system","content":"s"},{"role":"assistant","content":"a"}])",
       joined + R"(,{"role":"assistant","content":[{"text":"a"}]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    std::vector<core::Warning> warnings;
    const json::Value body =
        *build_bedrock_request("m", providers::openai::testing::call_options(c.prompt), &warnings);
    // Compares the messages alone. The body also holds a tool configuration made from the earlier
    // call and, in the second row, the system text, and those have tests of their own.
    EXPECT_EQ(json::write(*body.find("messages")), c.messages);
  }
}

// A system tool's call and result, continued in the next request: Bedrock's own blocks, in their
// order, inside the assistant message. Another provider's server tool is left out.
TEST(BedrockPrompt, SystemToolCallAndResultGoBackAsBedrocksBlocks) {
  // The mark `server_tool_use` is what tells a Bedrock system tool's call from an ordinary one. It
  // is stored under both provider keys here; a later test shows that `bedrock` alone is enough.
  const std::string call_meta = R"({"amazonBedrock":{"type":"server_tool_use"},)"
                                R"("bedrock":{"type":"server_tool_use"}})";
  // The type and status exist only in this metadata. The prompt's result part has no other place
  // for them, so they must survive the round trip through the provider options.
  const std::string result_meta = R"({"type":"nova_code_interpreter_result","status":"success",)"
                                  R"("content":[{"json":{"stdOut":"42\n"}}]})";
  // Three pairs of cases are mixed in one turn. tu1 has full metadata on its call and its result.
  // tu2 is a result with just a status, so its content must come from the part itself. srv1 was
  // run by another provider: its call carries foreign metadata, its result none but the
  // `provider_executed` flag.
  const std::string prompt =
      R"([{"role":"user","content":"q"},{"role":"assistant","content":[
          {"type":"text","text":"Computing."},
          {"type":"tool_call","tool_call_id":"tu1","tool_name":"nova_code_interpreter",
           "input":{"snippet":"print(6*7)\n"},"provider_options":)" +
      call_meta + R"(},
          {"type":"tool_result","tool_call_id":"tu1","tool_name":"nova_code_interpreter",
           "result":[{"json":{"stdOut":"42\n"}}],"provider_options":{"amazonBedrock":)" +
      result_meta + R"(,"bedrock":)" + result_meta + R"(}},
          {"type":"tool_result","tool_call_id":"tu2","result":[{"text":"from the result"}],
           "provider_options":{"amazonBedrock":{"status":"error"}}},
          {"type":"text","text":"It is 42."},
          {"type":"tool_call","tool_call_id":"srv1","tool_name":"web_search","input":{},
           "provider_executed":true,"provider_options":{"anthropic":{}}},
          {"type":"tool_result","tool_call_id":"srv1","tool_name":"web_search","result":[],
           "provider_executed":true}]},
        {"role":"user","content":"thanks"}])";
  // The results stay in the assistant message, unlike those of function tools, which go to a user
  // message. The text "It is 42." keeps its place behind them. The call and the result of
  // `web_search` are dropped one by one, hence the same warning twice. The last warning comes from
  // the missing tool declarations: the called tool is declared again, as a `systemTool` rather
  // than with a made-up schema.
  EXPECT_EQ(body_and_warnings(prompt),
            R"({"messages":[{"role":"user","content":[{"text":"q"}]},)"
            R"({"role":"assistant","content":[{"text":"Computing."},)"
            R"({"toolUse":{"toolUseId":"tu1","name":"nova_code_interpreter",)"
            R"("input":{"snippet":"print(6*7)\n"},"type":"server_tool_use"}},)"
            R"({"toolResult":{"toolUseId":"tu1","content":[{"json":{"stdOut":"42\n"}}],)"
            R"("status":"success","type":"nova_code_interpreter_result"}},)"
            R"({"toolResult":{"toolUseId":"tu2","content":[{"text":"from the result"}],)"
            R"("status":"error"}},)"
            R"({"text":"It is 42."}]},)"
            R"({"role":"user","content":[{"text":"thanks"}]}],)"
            R"("toolConfig":{"tools":[{"systemTool":{"name":"nova_code_interpreter"}}]}})"
            "\nBedrock Converse cannot take back a call or result of the provider-executed tool "
            "`web_search` that Bedrock did not run: it is left out"
            "\nBedrock Converse cannot take back a call or result of the provider-executed tool "
            "`web_search` that Bedrock did not run: it is left out"
            "\nConverse takes the conversation's toolUse and toolResult blocks only beside "
            "declared tools, and the call declares none: the tools the conversation calls "
            "(`nova_code_interpreter`) are declared with a schema that takes any object, so the "
            "model may call one");
}

// A later turn of a tool loop: the model must see the tool of its earlier call under the name the
// configuration declares, or Converse refuses the history.
TEST(BedrockBody, ToolNamesAgreeBetweenConfigurationAndHistory) {
  // Both names hold characters that are removed, a dot and a space in one and a slash in the
  // other, so a step that skipped the cleaning would show at once.
  const std::string prompt =
      R"([{"role":"user","content":"q"},
          {"role":"assistant","content":[
            {"type":"tool_call","tool_call_id":"c1","tool_name":"get.weather now","input":{}},
            {"type":"tool_call","tool_call_id":"c2","tool_name":"天気/予報","input":{}}]},
          {"role":"tool","content":[
            {"type":"tool_result","tool_call_id":"c1","tool_name":"get.weather now","result":"sun"},
            {"type":"tool_result","tool_call_id":"c2","tool_name":"天気/予報","result":"rain"}]}])";
  // The tools are declared under exactly the names the history uses; cleaning is left to the
  // builder on both sides.
  const std::string opts =
      R"({"tools":[{"type":"function","name":"get.weather now","input_schema":{}},)"
      R"({"type":"function","name":"天気/予報","input_schema":{}}],)"
      R"("tool_choice":"required"})";
  // Each cleaned name appears twice, in `toolUse` and in `toolSpec`, and must be spelled alike:
  // "天気/予報" becomes "天気予報" in both. The results carry no name and refer to their call by
  // `toolUseId`. The empty schemas go out as `{}`, with no type added.
  EXPECT_EQ(body(prompt, opts),
            R"({"messages":[{"role":"user","content":[{"text":"q"}]},)"
            R"({"role":"assistant","content":[)"
            R"({"toolUse":{"toolUseId":"c1","name":"getweathernow","input":{}}},)"
            R"({"toolUse":{"toolUseId":"c2","name":"天気予報","input":{}}}]},)"
            R"({"role":"user","content":[)"
            R"({"toolResult":{"toolUseId":"c1","content":[{"text":"sun"}]}},)"
            R"({"toolResult":{"toolUseId":"c2","content":[{"text":"rain"}]}}]}],)"
            R"("toolConfig":{"tools":[)"
            R"({"toolSpec":{"name":"getweathernow","inputSchema":{"json":{}}}},)"
            R"({"toolSpec":{"name":"天気予報","inputSchema":{"json":{}}}}],)"
            R"("toolChoice":{"any":{}}}})");
}

// Converse refuses toolUse and toolResult blocks without a toolConfig, and its tool choice has
// no "none": a conversation that called a tool keeps one, the call's tools or, when the call
// declares none, the tools the conversation calls, and the warning says what the choice became.
TEST(BedrockBody, ToolBlocksInTheConversationKeepAToolConfig) {
  // `get.weather` is called twice and `time` once, to show that a tool the conversation repeats is
  // declared a single time.
  const std::string loop =
      R"([{"role":"user","content":"q"},
          {"role":"assistant","content":[
            {"type":"tool_call","tool_call_id":"c1","tool_name":"get.weather","input":{}},
            {"type":"tool_call","tool_call_id":"c2","tool_name":"get.weather","input":{}},
            {"type":"tool_call","tool_call_id":"c3","tool_name":"time","input":{}}]},
          {"role":"tool","content":[
            {"type":"tool_result","tool_call_id":"c1","tool_name":"get.weather","result":"sun"},
            {"type":"tool_result","tool_call_id":"c2","tool_name":"get.weather","result":"sun"},
            {"type":"tool_result","tool_call_id":"c3","tool_name":"time","result":"noon"}]}])";
  const std::string weather =
      R"({"type":"function","name":"get.weather","input_schema":{"type":"object"}})";
  const std::string system_tool =
      R"({"type":"provider","id":"bedrock.nova_code_interpreter","name":"code","args":{}})";
  const std::string spec =
      R"({"toolSpec":{"name":"getweather","inputSchema":{"json":{"type":"object"}}}})";
  // What the builder declares when it has just the conversation to go by: one entry for each
  // distinct name, in the order of the first call, with an open object schema and no description.
  const std::string called =
      R"({"tools":[{"toolSpec":{"name":"getweather","inputSchema":{"json":{"type":"object"}}}},)"
      R"({"toolSpec":{"name":"time","inputSchema":{"json":{"type":"object"}}}}]})";
  // The warning texts here carry no leading newline, because the loop below cuts off the one that
  // separates the body from the warnings.
  const std::string none_sends_the_tools =
      "Converse takes the conversation's toolUse and toolResult blocks only beside declared "
      "tools, and its tool choice has no \"none\": the call's tools are sent without a tool "
      "choice, so the model may still call one";
  // The names in the message are the cleaned ones, `getweather` and not `get.weather`, so they
  // match what the request declares.
  const std::string none_declares_the_called =
      "Converse takes the conversation's toolUse and toolResult blocks only beside declared "
      "tools, and its tool choice has no \"none\": the tools the conversation calls "
      "(`getweather`, `time`) are declared with a schema that takes any object and no tool "
      "choice, so the model may still call one";
  struct Case {
    std::string name, opts, tool_config, warnings;
  };
  // What decides a row is whether the call's tools leave something Converse can take. If so, they
  // are sent and the called tools are not added, even where a system tool shares no name with
  // them. If not, the called tools stand in, also when the caller did give a tool but it had no
  // Converse form. "none" removes the tool choice in both cases, and "required" with a usable tool
  // needs no warning at all.
  const std::vector<Case> cases = {
      {"none beside the call's tools", R"({"tools":[)" + weather + R"(],"tool_choice":"none"})",
       R"({"tools":[)" + spec + "]}", none_sends_the_tools},
      {"none beside a system tool", R"({"tools":[)" + system_tool + R"(],"tool_choice":"none"})",
       R"({"tools":[{"systemTool":{"name":"nova_code_interpreter"}}]})", none_sends_the_tools},
      {"none without tools", R"({"tool_choice":"none"})", called, none_declares_the_called},
      {"none with a tool Converse cannot take",
       R"({"tools":[{"type":"provider","id":"x.y","name":"y","args":{}}],"tool_choice":"none"})",
       called, "\n" + none_declares_the_called},  // the unknown tool's warning has no details
      {"auto without tools", "{}", called,
       "Converse takes the conversation's toolUse and toolResult blocks only beside declared "
       "tools, and the call declares none: the tools the conversation calls (`getweather`, "
       "`time`) are declared with a schema that takes any object, so the model may call one"},
      {"required keeps its choice", R"({"tools":[)" + weather + R"(],"tool_choice":"required"})",
       R"({"tools":[)" + spec + R"(],"toolChoice":{"any":{}}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = body_and_warnings(loop, c.opts);
    // With no warnings there is no newline and this is `npos`, which `substr` below takes as the
    // whole string.
    const std::size_t end = out.find('\n');
    // Parsed back so that the tool configuration can be compared by itself, without repeating the
    // long messages in each row.
    const json::Value body = *json::parse(out.substr(0, end));
    // Must stop the test on failure, since the pointer is dereferenced on the next line.
    ASSERT_NE(body.find("toolConfig"), nullptr);
    EXPECT_EQ(json::write(*body.find("toolConfig")), c.tool_config);
    // The `npos` case needs its own branch: `npos + 1` wraps to 0, and the whole body would be
    // taken for a warning.
    EXPECT_EQ(end == std::string::npos ? "" : out.substr(end + 1), c.warnings);
  }
  // A turn after a system tool's call alone keeps the system tool.
  const std::string system_turn =
      R"([{"role":"user","content":"q"},{"role":"assistant","content":[
          {"type":"tool_call","tool_call_id":"tu1","tool_name":"nova_code_interpreter","input":{},
           "provider_options":{"bedrock":{"type":"server_tool_use"}}},{"type":"text","text":"x"}]},
          {"role":"user","content":"more"}])";
  // The tool is found through its mark in the conversation, as the call declares none, and "none"
  // does not remove it. A search is enough here, since the messages are covered elsewhere.
  EXPECT_NE(
      body(system_turn, R"({"tool_choice":"none"})")
          .find(R"("toolConfig":{"tools":[{"systemTool":{"name":"nova_code_interpreter"}}]})"),
      std::string::npos);
  // Without tool blocks, "none" is no tools at all.
  EXPECT_EQ(body(R"("Hi")", R"({"tools":[)" + weather + R"(],"tool_choice":"none"})"),
            std::string(kHiMessages) + "}");
}

TEST(BedrockPrompt, ImageAndDocumentBlocks) {
  // The media type picks the block, not the part type: a PDF in an image part becomes a document.
  // Types ignore letter case and parameters, `image/jpg` becomes jpeg, and a bare `image` is taken
  // as png. Converse wants a name for each document: a file name gives it minus its last
  // extension, "notes.v2.md" to "notes.v2". Unnamed ones are numbered among themselves, so the
  // named file uses up no number and the next is `document-2`; the S3 document ignores the name in
  // its URL. Bytes go out as base64, [1,2,3] as "AQID".
  EXPECT_EQ(body(user(R"({"type":"image","image":[1,2,3],"media_type":"image/png"},
                   {"type":"image","image":[1,2,3],"media_type":"image/jpg"},
                   {"type":"image","image":[1,2,3],"media_type":"image"},
                   {"type":"image","image":[1,2,3],"media_type":"application/pdf",
                    "provider_options":{"bedrock":{"citations":{"enabled":true}}}},
                   {"type":"file_base64","data":"WFla","media_type":"text/markdown",
                    "filename":"notes.v2.md","provider_options":{"amazonBedrock":
                    {"citations":{"enabled":true}}}},
                   {"type":"file_base64","data":"WFla","media_type":"IMAGE/PNG","filename":".env",
                    "provider_options":{"bedrock":{"citations":{"enabled":false}},
                    "amazonBedrock":{"citations":{"enabled":true}}}},
                   {"type":"file","data":[65],"media_type":"application/pdf; x=1"},
                   {"type":"file_url","url":"s3://bucket/a/notes.txt","media_type":"text/plain"},
                   {"type":"file_base64","data":"AAAA","media_type":"video/quicktime"})")),
            R"({"messages":[{"role":"user","content":[)"
            R"({"image":{"format":"png","source":{"bytes":"AQID"}}},)"
            R"({"image":{"format":"jpeg","source":{"bytes":"AQID"}}},)"
            R"({"image":{"format":"png","source":{"bytes":"AQID"}}},)"
            R"({"document":{"format":"pdf","name":"document-1","source":{"bytes":"AQID"},)"
            R"("citations":{"enabled":true}}},)"
            R"({"document":{"format":"md","name":"notes.v2","source":{"bytes":"WFla"},)"
            R"("citations":{"enabled":true}}},)"
            R"({"image":{"format":"png","source":{"bytes":"WFla"}}},)"
            R"({"document":{"format":"pdf","name":"document-2","source":{"bytes":"QQ=="}}},)"
            R"({"document":{"format":"txt","name":"document-3","source":)"
            R"({"s3Location":{"uri":"s3://bucket/a/notes.txt"}}}},)"
            R"({"video":{"format":"mov","source":{"bytes":"AAAA"}}}]}]})");
}

// A file Converse has no block or no source for fails the call, naming the part.
TEST(BedrockPrompt, FilesConverseCannotTakeAreRefused) {
  // The rows fail for different reasons: a source Converse cannot read, a reference it has no form
  // for, an image format outside its list, and a type that fits no block. The message quotes the
  // part and its media type as the caller gave them, then says what would be accepted.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"file_url","url":"https://x/a.png","media_type":"image/png"})",
       "Bedrock cannot take the file_url part of media type \"image/png\": Bedrock Converse reads "
       "files inline or from s3:// locations, not \"https://x/a.png\""},
      {R"({"type":"file_reference","media_type":"application/pdf","reference":{"bedrock":"f"}})",
       "Bedrock cannot take the file_reference part of media type \"application/pdf\": Bedrock "
       "Converse takes no file references; send the file inline or from an s3:// location"},
      {R"({"type":"image","image":[1],"media_type":"image/tiff"})",
       "Bedrock cannot take the image part of media type \"image/tiff\": Bedrock Converse takes "
       "PNG, JPEG, GIF and WebP images"},
      {R"({"type":"file","data":[1],"media_type":"application/zip"})",
       "Bedrock cannot take the file part of media type \"application/zip\": Bedrock Converse "
       "takes images, videos, audio and documents (PDF, CSV, Word, Excel, HTML, text, Markdown)"},
  };
  // The first prefix comes from `body`, the second from the error's kind, so a refusal of another
  // kind fails the row even if its message were the same.
  for (const auto& [part, message] : cases)
    EXPECT_EQ(body(user(part)), std::string("error: unsupported functionality: ") + message)
        << part;
}

}  // namespace
}  // namespace qelvo::providers::bedrock
