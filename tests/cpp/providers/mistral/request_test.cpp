// Mistral request bodies built from caller JSON, compared byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"
#include "providers/mistral/convert.hpp"
#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::mistral {
namespace {

using openai::testing::call_options;

// Prompt and options are JSON text, so a plain string prompt carries its own quotes. A refusal
// comes back as "error: " plus its text, which lets one EXPECT_EQ check success and failure alike.
std::string build(std::string_view prompt, std::string_view opts = "{}", bool stream = false) {
  core::Result<json::Value> body =
      build_mistral_chat_request("m", call_options(prompt, opts), stream);
  return body ? json::write(*body) : "error: " + body.error().to_string();
}

// The closing brace is left off on purpose: body() adds the keys under test and then closes the
// object.
constexpr std::string_view kHi =
    R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}])";

// `rest` is either empty or starts with its own comma, since it is pasted directly behind the
// messages array.
std::string body(std::string_view rest) {
  return std::string(kHi) + std::string(rest) + "}";
}

// Keys come out in the builder's order, whatever order the caller used: seed is given first here
// but is written after max_tokens, as random_seed.
TEST(MistralRequest, SettingsInKeyOrder) {
  EXPECT_EQ(build(R"("Hi")", R"({"seed":7,"max_output_tokens":5})"),
            body(R"(,"max_tokens":5,"random_seed":7)"));
  // Zero and empty settings are still sent: frequency_penalty 0.0 and the empty stop list both
  // reach the body. The override x comes after the typed settings, and safe_prompt from
  // provider_options leaves no key.
  EXPECT_EQ(build(R"("Hi")", R"({"presence_penalty":0.2,"frequency_penalty":0.0,"stop_sequences":[],
      "top_p":0.9,"temperature":0.5,"top_k":3,"reasoning":"high","body_overrides":{"x":1},
      "provider_options":{"mistral":{"safe_prompt":true}}})",
                  true),
            body(R"(,"stream":true,"temperature":0.5,"top_p":0.9,"top_k":3,)"
                 R"("reasoning_effort":"high","stop":[],"frequency_penalty":0.0,)"
                 R"("presence_penalty":0.2,"x":1)"));
}

// The presence of a schema decides the form. Without one, Json becomes json_object and loses its
// name and description. With one, even the empty {}, it becomes json_schema with strict false, and
// a missing name is filled in as "response".
TEST(MistralRequest, ResponseFormats) {
  struct Case {
    const char* format;
    const char* rest;
  };
  const Case cases[] = {
      {R"("Text")", ""},
      {R"({"Json":{"name":"n","description":"d"}})",
       R"(,"response_format":{"type":"json_object"})"},
      {R"({"Json":{"schema":{"type":"object"}}})",
       R"(,"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},)"
       R"("name":"response","strict":false}})"},
      {R"({"Json":{"schema":{},"name":"n","description":"d"}})",
       R"(,"response_format":{"type":"json_schema","json_schema":{"schema":{},"name":"n",)"
       R"("description":"d","strict":false}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build(R"("Hi")", std::string(R"({"response_format":)") + c.format + "}"),
              body(c.rest))
        << c.format;
}

// Provider tool x is left out, while both function tools called a stay, in the caller's order. An
// empty description and strict false are written for b because the caller gave them.
TEST(MistralRequest, ToolsAndToolChoice) {
  const std::string tools =
      R"("tools":[{"type":"function","name":"a","input_schema":{"additionalProperties":false}},
      {"type":"provider","id":"p.x","name":"x","args":{}},
      {"type":"function","name":"b","description":"","strict":false,"input_schema":{}},
      {"type":"function","name":"a","input_schema":{}}])";
  const std::string a1 =
      R"({"type":"function","function":{"name":"a","parameters":{"additionalProperties":false}}})";
  const std::string b =
      R"({"type":"function","function":{"name":"b","parameters":{},"description":"","strict":false}})";
  const std::string a2 = R"({"type":"function","function":{"name":"a","parameters":{}}})";
  struct Case {
    std::string choice;
    std::string rest;
  };
  // With tools present and no choice given, "auto" is written out; the caller's "required" becomes
  // "any".
  const Case cases[] = {
      {"", R"(,"tools":[)" + a1 + "," + b + "," + a2 + R"(],"tool_choice":"auto")"},
      {R"(,"tool_choice":"none")",
       R"(,"tools":[)" + a1 + "," + b + "," + a2 + R"(],"tool_choice":"none")"},
      {R"(,"tool_choice":"required")",
       R"(,"tools":[)" + a1 + "," + b + "," + a2 + R"(],"tool_choice":"any")"},
      // Every tool goes, the choice naming its own.
      {R"(,"tool_choice":{"type":"tool","toolName":"a"})",
       R"(,"tools":[)" + a1 + "," + b + "," + a2 +
           R"(],"tool_choice":{"type":"function","function":{"name":"a"}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build(R"("Hi")", "{" + tools + c.choice + "}"), body(c.rest)) << c.choice;
  // Once the provider tool is dropped no tool is left, so tools and tool_choice both disappear. An
  // empty list does the same even when the choice names a tool.
  EXPECT_EQ(build(R"("Hi")", R"({"tools":[{"type":"provider","id":"p.x","name":"x","args":{}}]})"),
            body(""));
  EXPECT_EQ(build(R"("Hi")", R"({"tools":[],"tool_choice":{"type":"tool","toolName":"a"}})"),
            body(""));
}

// The ids are in Mistral's own form (nine letters and digits), so they are sent as they are.
TEST(MistralRequest, MessagesAndPrefix) {
  // System texts are joined without a separator. A tool result inside a user message becomes a
  // tool message placed before that user message. String results go out unchanged, other JSON as
  // serialised text. Raw bytes are encoded, [1,2,3] giving AQID, and the media type is lowercased.
  // Only the assistant message that ends the prompt gets "prefix":true; in the second call an
  // empty tool message follows it, which keeps the mark off although nothing is written for that
  // message.
  EXPECT_EQ(build(R"([
      {"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
      {"role":"user","content":[{"type":"text","text":"t"},
        {"type":"file","data":[1,2,3],"media_type":"IMAGE/png"},
        {"type":"file","data":[1,2,3],"media_type":"image/jpeg"},
        {"type":"file_base64","data":"AAAA","media_type":"image/png"},
        {"type":"file_url","url":"https://x","media_type":"image/png"},
        {"type":"tool_result","tool_call_id":"call0000c","result":{"a":1}}]},
      {"role":"assistant","content":[{"type":"reasoning","text":"r"},{"type":"text","text":"x"}]},
      {"role":"tool","content":[{"type":"tool_result","tool_call_id":"call0000c","result":"plain"},
        {"type":"tool_result","tool_call_id":"call0000d","result":[1]}]},
      {"role":"tool","content":[]},
      {"role":"assistant","content":[{"type":"tool_call","tool_call_id":"call0000e","tool_name":"g","input":{"k":1}}]}])"),
            R"({"model":"m","messages":[{"role":"system","content":"ab"},)"
            R"({"role":"tool","tool_call_id":"call0000c","content":"{\"a\":1}"},)"
            R"({"role":"user","content":[{"type":"text","text":"t"},)"
            R"({"type":"image_url","image_url":"data:image/png;base64,AQID"},)"
            R"({"type":"image_url","image_url":"data:image/jpeg;base64,AQID"},)"
            R"({"type":"image_url","image_url":"data:image/png;base64,AAAA"},)"
            R"({"type":"image_url","image_url":"https://x"}]},)"
            R"({"role":"assistant","content":[{"type":"thinking","thinking":[)"
            R"({"type":"text","text":"r"}]},{"type":"text","text":"x"}]},)"
            R"({"role":"tool","tool_call_id":"call0000c","content":"plain"},)"
            R"({"role":"tool","tool_call_id":"call0000d","content":"[1]"},)"
            R"({"role":"assistant","content":"","tool_calls":[{"id":"call0000e","type":"function",)"
            R"("function":{"name":"g","arguments":"{\"k\":1}"}}],"prefix":true}]})");
  // A prompt that does not end with the assistant marks nothing.
  EXPECT_EQ(build(R"([{"role":"assistant","content":"a"},{"role":"tool","content":[]}])"),
            R"({"model":"m","messages":[{"role":"assistant","content":"a"}]})");
}

TEST(MistralRequest, DocumentsAndRefusedFiles) {
  EXPECT_EQ(build(R"([{"role":"user","content":[
      {"type":"file_base64","data":"JVBE","media_type":"application/pdf","filename":"a.pdf"},
      {"type":"file_url","url":"https://x/b.pdf","media_type":"application/pdf"},
      {"type":"image","image":[137,80,78,71,13,10,26,10],"media_type":"image/*"}]}])"),
            R"({"model":"m","messages":[{"role":"user","content":[)"
            R"({"type":"document_url","document_url":"data:application/pdf;base64,JVBE",)"
            R"("document_name":"a.pdf"},)"
            R"({"type":"document_url","document_url":"https://x/b.pdf"},)"
            R"({"type":"image_url","image_url":"data:image/png;base64,iVBORw0KGgo="}]}]})");
  EXPECT_EQ(build(R"([{"role":"user","content":[
      {"type":"file_base64","data":"aGk=","media_type":"text/plain"}]}])"),
            "error: invalid argument: Mistral cannot take the file_base64 part of media type "
            "\"text/plain\": Mistral takes images (PNG, JPEG, WebP, GIF) and PDF documents");
  // A reference is refused even for a PDF, a type accepted inline and by URL above.
  EXPECT_EQ(
      build(R"([{"role":"user","content":[
      {"type":"file_reference","media_type":"application/pdf","reference":{"mistral":"f1"}}]}])"),
      "error: invalid argument: Mistral cannot take the file_reference part of media type "
      "\"application/pdf\": Mistral takes no file references; send the file inline or by URL");
}

}  // namespace
}  // namespace qelvo::providers::mistral
