/*
 * Runs a table of prompts through the conversion to Gemini's request form and compares both
 * outputs, the list of turns and the system instruction, as JSON text. A row's prompt is JSON that
 * is first read into typed messages, so the conversion is tested on the same types a call would
 * hand it. One parameterized body serves the whole table, and the rows share no state, so they can
 * run alone or in any order. A new behaviour needs only a new row, whose name also becomes the
 * name of its test.
 */
#include "providers/google/convert.hpp"

#include <gtest/gtest.h>

#include "google_fixture.hpp"

namespace qelvo::providers::google {
namespace {

using testing::call_options;
using testing::compact;

// One row: an input and its two expected outputs. The members are plain pointers to string
// literals, so they stay valid although gtest copies the row at registration and runs it much
// later.
struct PromptCase {
  // Printed with a failure and turned into the test's name, so it has to stay different from the
  // other rows' names even after punctuation and spaces have become underscores.
  const char* name;
  // A JSON list of messages. A message's content may be a plain string or a list of parts, and a
  // tool result may leave out its tool_name: the id then stands in for it, as "c1" does in the row
  // on function responses.
  const char* prompt;
  // The expected turns, where "assistant" becomes "model" and "tool" becomes "user". A user turn
  // with an empty content list is kept with one empty text, while an assistant turn holding only
  // "" vanishes; the user turns "a" and "b" around it then stand side by side and are not merged.
  // A tool result that is an object travels as JSON text inside a string, under "error" if
  // is_error is true and under "content" otherwise.
  const char* contents;
  // System text is collected from the whole prompt into one object: "a", "b" and the "late"
  // message between two user turns become three parts of it and leave no turn in the contents. A
  // system message with an empty content list adds no part, so that row expects nullptr and not an
  // object with empty parts.
  const char* system;  // nullptr: no system instruction
};

// Adds nothing to gtest's base class; it ties the test body and the table to one suite name and
// one parameter type.
class PromptConversion : public ::testing::TestWithParam<PromptCase> {};

// Both outputs are checked with EXPECT, so a row whose contents are wrong still reports on its
// instruction.
TEST_P(PromptConversion, GivesContentsAndSystemInstruction) {
  const PromptCase& c = GetParam();
  // The prompt is converted as a whole because a result can depend on an earlier call: the result
  // "v1" names no tool and gets its type GOOGLE_MAPS from the call with the same id.
  GooglePrompt out = *convert_google_prompt(call_options(c.prompt).prompt);
  // compact removes the layout of the raw literal, so rows can be wrapped freely. The order of
  // turns and parts counts, and so does a member left out as against one that is null: the
  // "outcome":null of "call-0" has to be missing from codeExecutionResult.
  EXPECT_EQ(json::write(json::Value(out.contents)), compact(c.contents)) << c.name;
  // The bare word cannot be mistaken for an instruction, since JSON text would carry quotes or
  // braces.
  const std::string system =
      out.system_instruction ? json::write(*out.system_instruction) : std::string("absent");
  // The choice keeps a nullptr away from compact and maps it to the same word as above.
  EXPECT_EQ(system, c.system ? compact(c.system) : std::string("absent")) << c.name;
}

// A part's own signature is used if it has one, else the google provider option: null with "s2"
// gives "s2", while the number 5 is ignored. An empty tool_call_id leaves the id out, and the
// string input "raw" is wrapped as rawInvalidInput. The provider_executed flag separates Google's
// own parts from function calls: the code_execution call "f1" lacks it and goes out as a
// functionCall, whereas "w1" has it but web_search gives no part here. Image bytes 1, 2, 3 become
// "AQID" in base64.
INSTANTIATE_TEST_SUITE_P(
    Table, PromptConversion,
    ::testing::Values(
        PromptCase{"empty prompt", "[]", "[]", nullptr},
        PromptCase{"every system message's text forms the instruction",
                   R"([{"role":"system","content":"a"},{"role":"system","content":"b"},
                       {"role":"user","content":"u1"},{"role":"system","content":"late"},
                       {"role":"user","content":"u2"}])",
                   R"([{"role":"user","parts":[{"text":"u1"}]},
                       {"role":"user","parts":[{"text":"u2"}]}])",
                   R"({"parts":[{"text":"a"},{"text":"b"},{"text":"late"}]})"},
        PromptCase{"a system message without text gives no instruction",
                   R"([{"role":"system","content":[]},{"role":"user","content":"hi"}])",
                   R"([{"role":"user","parts":[{"text":"hi"}]}])", nullptr},
        PromptCase{"user parts: text, image, file, and a URL as file data",
                   R"([{"role":"user","content":[{"type":"text","text":""},
                       {"type":"image","image":[1,2,3],"media_type":"image/png"},
                       {"type":"file","data":[],"media_type":"application/pdf","filename":"f"},
                       {"type":"file_url","url":"https://x","media_type":"image/png"}]}])",
                   R"([{"role":"user","parts":[{"text":""},
                       {"inlineData":{"mimeType":"image/png","data":"AQID"}},
                       {"inlineData":{"mimeType":"application/pdf","data":""}},
                       {"fileData":{"mimeType":"image/png","fileUri":"https://x"}}]}])",
                   nullptr},
        PromptCase{"a user turn with nothing convertible keeps an empty text",
                   R"([{"role":"user","content":[]}])",
                   R"([{"role":"user","parts":[{"text":""}]}])", nullptr},
        PromptCase{"assistant turn with signatures, tool calls and server tool results",
                   R"([{"role":"assistant","content":[
                       {"type":"text","text":""},
                       {"type":"text","text":"t","provider_options":{"google":{"thoughtSignature":"s0"}}},
                       {"type":"reasoning","text":"think","signature":"s1"},
                       {"type":"reasoning","text":"more","signature":null,
                        "provider_options":{"google":{"thoughtSignature":"s2"}}},
                       {"type":"reasoning","text":"bad","signature":null,
                        "provider_options":{"google":{"thoughtSignature":5}}},
                       {"type":"reasoning","text":"","signature":"dropped"},
                       {"type":"tool_call","tool_call_id":"","tool_name":"f","input":"raw",
                        "thought_signature":"s3"},
                       {"type":"tool_call","tool_call_id":"c1","tool_name":"g","input":{"a":1}},
                       {"type":"tool_result","tool_call_id":"x","result":{"r":1},
                        "provider_options":{"google":{"serverToolCallId":"C","serverToolType":"Y"}}},
                       {"type":"tool_result","tool_call_id":"x","result":1,
                        "provider_executed":true,
                        "provider_options":{"google":{"serverToolCallId":"C"}}}]}])",
                   R"([{"role":"model","parts":[
                       {"text":"t","thoughtSignature":"s0"},
                       {"text":"think","thought":true,"thoughtSignature":"s1"},
                       {"text":"more","thought":true,"thoughtSignature":"s2"},
                       {"text":"bad","thought":true},
                       {"functionCall":{"name":"f","args":{"rawInvalidInput":"raw"}},"thoughtSignature":"s3"},
                       {"functionCall":{"id":"c1","name":"g","args":{"a":1}}},
                       {"toolResponse":{"toolType":"Y","response":{"r":1},"id":"C"}}]}])",
                   nullptr},
        PromptCase{"calls and results of tools that ran at Google go back in Google's parts",
                   R"([{"role":"assistant","content":[
                       {"type":"tool_call","tool_call_id":"call-0","tool_name":"code_execution",
                        "input":{"language":"PYTHON","code":"1"},"provider_executed":true,
                        "thought_signature":"s0"},
                       {"type":"tool_result","tool_call_id":"call-0","tool_name":"code_execution",
                        "result":{"outcome":null,"output":""},"provider_executed":true},
                       {"type":"tool_call","tool_call_id":"e1","tool_name":"code_execution",
                        "input":{"id":"e1","code":"2"},"provider_executed":true},
                       {"type":"tool_result","tool_call_id":"e1","tool_name":"",
                        "result":{"outcome":"OUTCOME_FAILED","output":"boom"},
                        "provider_executed":true,
                        "provider_options":{"google":{"thoughtSignature":"s1"}}},
                       {"type":"tool_call","tool_call_id":"q1","tool_name":"server:URL_CONTEXT",
                        "input":{"urls":["u"]},"provider_executed":true,
                        "provider_options":{"google":{"serverToolCallId":"q1",
                          "serverToolType":"URL_CONTEXT","thoughtSignature":"s2"}}},
                       {"type":"tool_call","tool_call_id":"v1","tool_name":"server:GOOGLE_MAPS",
                        "input":{},"provider_executed":true},
                       {"type":"tool_result","tool_call_id":"v1","result":{"places":1},
                        "provider_executed":true},
                       {"type":"tool_result","tool_call_id":"q1","tool_name":"server:URL_CONTEXT",
                        "result":{"ok":true},"provider_executed":true,
                        "provider_options":{"google":{"serverToolCallId":"q1",
                          "serverToolType":"URL_CONTEXT"}}},
                       {"type":"tool_call","tool_call_id":"w1","tool_name":"web_search",
                        "input":{},"provider_executed":true},
                       {"type":"tool_result","tool_call_id":"w1","tool_name":"web_search",
                        "result":[],"provider_executed":true},
                       {"type":"tool_call","tool_call_id":"f1","tool_name":"code_execution",
                        "input":{"code":"mine"}}]}])",
                   R"([{"role":"model","parts":[
                       {"executableCode":{"language":"PYTHON","code":"1"},"thoughtSignature":"s0"},
                       {"codeExecutionResult":{"output":""}},
                       {"executableCode":{"id":"e1","code":"2"}},
                       {"codeExecutionResult":{"outcome":"OUTCOME_FAILED","output":"boom","id":"e1"},
                        "thoughtSignature":"s1"},
                       {"toolCall":{"id":"q1","toolType":"URL_CONTEXT","args":{"urls":["u"]}},
                        "thoughtSignature":"s2"},
                       {"toolCall":{"id":"v1","toolType":"GOOGLE_MAPS","args":{}}},
                       {"toolResponse":{"toolType":"GOOGLE_MAPS","response":{"places":1},"id":"v1"}},
                       {"toolResponse":{"toolType":"URL_CONTEXT","response":{"ok":true},"id":"q1"}},
                       {"functionCall":{"id":"f1","name":"code_execution","args":{"code":"mine"}}}]}])",
                   nullptr},
        PromptCase{
            "an assistant turn with nothing to send disappears",
            R"([{"role":"user","content":"a"},{"role":"assistant","content":""},
                       {"role":"user","content":"b"}])",
            R"([{"role":"user","parts":[{"text":"a"}]},{"role":"user","parts":[{"text":"b"}]}])",
            nullptr},
        PromptCase{"tool results become function responses in a user turn, a failed one as its "
                   "error",
                   R"([{"role":"tool","content":[
                       {"type":"tool_result","tool_call_id":"c1","result":{"a":1}},
                       {"type":"tool_result","tool_call_id":"","tool_name":"lookup","result":"done"},
                       {"type":"tool_result","tool_call_id":"c3","tool_name":"f","result":{"code":7},
                        "is_error":true},
                       {"type":"tool_result","tool_call_id":"c4","tool_name":"f","result":"ok",
                        "is_error":false},
                       {"type":"text","text":"ignored"}]},
                       {"role":"user","content":"next"}])",
                   R"([{"role":"user","parts":[
                       {"functionResponse":{"id":"c1","name":"c1","response":{"name":"c1","content":"{\"a\":1}"}}},
                       {"functionResponse":{"name":"lookup","response":{"name":"lookup","content":"done"}}},
                       {"functionResponse":{"id":"c3","name":"f","response":{"name":"f","error":"{\"code\":7}"}}},
                       {"functionResponse":{"id":"c4","name":"f","response":{"name":"f","content":"ok"}}}]},
                       {"role":"user","parts":[{"text":"next"}]}])",
                   nullptr}),
    [](const auto& info) {
      // gtest takes only letters, digits and underscores in a parameterized test's name and stops
      // on duplicates. "user parts: text" becomes "user_parts__text", the colon and the space
      // giving one underscore each.
      std::string name;
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // can hold for bytes above 127.
      for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace qelvo::providers::google
