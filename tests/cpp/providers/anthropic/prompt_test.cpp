// Prompt and part conversion: turns, system blocks, every kind of part, provider-executed
// results, and each error that refuses a prompt before anything is sent.
#include <gtest/gtest.h>

#include "providers/anthropic/detail/message_part.hpp"
#include "providers/anthropic/fixture.hpp"

namespace qelvo::providers::anthropic {
namespace {

using testing::build;
using testing::build_error;
using testing::call_options;

// The "messages" (and "system") part of the body of a prompt on a thinking-enabled model.
std::string converted(std::string_view prompt, std::string* warnings = nullptr,
                      std::string* betas = nullptr) {
  // Adaptive thinking is on so that redacted reasoning is sent and not left out with a warning. A
  // prompt that is refused already fails the test inside `build`, which then hands back empty
  // strings.
  auto built =
      build("claude-sonnet-4-6",
            call_options(prompt,
                         R"({"provider_options":{"anthropic":{"thinking":{"type":"adaptive"}}}})"));
  // Both outputs are optional. A caller that passes null for one does not see it, so warnings go
  // unnoticed unless they are asked for.
  if (warnings) *warnings = built.warnings;
  if (betas) *betas = built.betas;
  const std::string prefix = R"({"model":"claude-sonnet-4-6",)";
  // A plain call ends this way, including the brace that closes the body. A `system` member
  // between `stream` and `thinking`, thinking that is not adaptive, or tools after it keep the
  // text from matching.
  const std::string suffix =
      R"(,"max_tokens":128000,"stream":false,"thinking":{"type":"adaptive"}})";
  std::string body = built.body;
  // An end that does not match is left in place, so an unexpected member shows up in the caller's
  // comparison instead of being cut away. When both ends match, what remains is the bare
  // `"messages":[...]` member without outer braces.
  if (body.starts_with(prefix)) body = body.substr(prefix.size());
  if (body.ends_with(suffix)) body.resize(body.size() - suffix.size());
  return body;
}

TEST(AnthropicPrompt, TurnsAndSystemBlocks) {
  std::string warnings, betas;
  // The two system messages at the start leave the turns and become two blocks of the top-level
  // `system`. User, tool and user messages in a row share one user turn of three blocks, in prompt
  // order, with the tool's JSON value written as text. The later system message cannot move
  // without changing its place in the talk, so it stays a turn of its own. The text of the closing
  // assistant turn loses the white space at both its ends. The `system` member stops `converted`
  // from cutting the tail, which is why the expectation runs to the final brace.
  EXPECT_EQ(
      converted(
          R"([{"role":"system","content":"S1"},{"role":"system","content":"S2"},{"role":"user","content":"a"},{"role":"tool","content":[{"type":"tool_result","tool_call_id":"t","result":{"type":"json","value":{"a":[1,2]}}}]},{"role":"user","content":"b"},{"role":"system","content":"mid"},{"role":"assistant","content":" done \n"}])",
          &warnings, &betas),
      R"("messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"t","content":"{\"a\":[1,2]}"},{"type":"text","text":"b"}]},{"role":"system","content":[{"type":"text","text":"mid"}]},{"role":"assistant","content":[{"type":"text","text":"done"}]}],"max_tokens":128000,"stream":false,"system":[{"type":"text","text":"S1"},{"type":"text","text":"S2"}],"thinking":{"type":"adaptive"}})");
  EXPECT_EQ(warnings, "");
  // The beta belongs to the system message that stays among the turns; the cases with no such
  // message list no beta of this kind.
  EXPECT_EQ(betas, "mid-conversation-system-2026-04-07");
}

// A media type with a subtype is believed: `[1,2]` goes out as a GIF, as `AQI=`. A wildcard is
// settled by the first bytes, and `[137,80,78,71]` becomes `image/png`. Plain text is sent decoded
// and not as base64, with a byte that is no UTF-8, such as 255, replaced by U+FFFD. A `data:` URL
// is cut down to its payload. A file name becomes the title of a document, while the image given
// by file id has a name and gets no title.
TEST(AnthropicPrompt, PartBlocks) {
  // `part` is one prompt part as JSON, `block` is the single content block it must become, and
  // `betas` is the comma-joined list that the part alone must cause.
  struct Case {
    std::string_view part;
    std::string_view block;
    std::string_view betas;
  };
  // A tool result wrapped as `type` and `value` is unwrapped first, and the type `error` also sets
  // `is_error`. Without a `value` there is nothing to unwrap, so `{"type":"text"}` is sent whole
  // as text. A list passes as blocks when it holds nothing but blocks; the `1` in `[1,{...}]`
  // turns that whole list into text. A tool call whose input is a string is wrapped under
  // `rawInvalidInput`, even where the string itself holds a JSON object. The container upload
  // sends its file id and no cache control.
  const std::vector<Case> cases = {
      {R"({"type":"text","text":""})", R"({"type":"text","text":""})", ""},
      {R"({"type":"image","image":[1,2],"media_type":"image/gif"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/gif","data":"AQI="}})", ""},
      {R"({"type":"image","image":[137,80,78,71],"media_type":"image/*"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}})",
       ""},
      {R"({"type":"file_base64","data":"data:application/pdf;base64,JVBERg==","media_type":"application/pdf"})",
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERg=="}})",
       "pdfs-2024-09-25"},
      {R"({"type":"file","data":[137,80,78,71],"media_type":"image/*"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}})",
       ""},
      {R"({"type":"file","data":[37,80,68,70],"media_type":"application/*","filename":"a.pdf"})",
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERg=="},"title":"a.pdf"})",
       "pdfs-2024-09-25"},
      {R"({"type":"file","data":[104,255,105],"media_type":"text/plain"})",
       R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":"h)"
       "\xEF\xBF\xBD"
       R"(i"}})",
       ""},
      {R"({"type":"file_base64","data":"aGk=","media_type":"text/plain","filename":"t"})",
       R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":"hi"},"title":"t"})",
       ""},
      {R"({"type":"file_url","url":"https://x/a.png","media_type":"image/*"})",
       R"({"type":"image","source":{"type":"url","url":"https://x/a.png"}})", ""},
      {R"({"type":"file_url","url":"https://x/a.pdf","media_type":"application/pdf"})",
       R"({"type":"document","source":{"type":"url","url":"https://x/a.pdf"}})", "pdfs-2024-09-25"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"anthropic":"f1"},"filename":"n"})",
       R"({"type":"image","source":{"type":"file","file_id":"f1"}})", "files-api-2025-04-14"},
      {R"({"type":"file_reference","media_type":"application/pdf","reference":{"anthropic":"f1"},"provider_options":{"anthropic":{"containerUpload":true,"cacheControl":{"type":"ephemeral"}}}})",
       R"({"type":"container_upload","file_id":"f1"})", "files-api-2025-04-14"},
      {R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":"{\"a\":1}"})",
       R"({"type":"tool_use","id":"c","name":"f","input":{"rawInvalidInput":"{\"a\":1}"}})", ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":{"type":"error","value":"denied"}})",
       R"({"type":"tool_result","tool_use_id":"c","content":"denied","is_error":true})", ""},
      // The API takes a string or a list of blocks: any other value goes as its JSON text.
      {R"({"type":"tool_result","tool_call_id":"c","result":{"type":"text"},"is_error":true})",
       R"({"type":"tool_result","tool_use_id":"c","content":"{\"type\":\"text\"}","is_error":true})",
       ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":{"temperature":21,"unit":"C"}})",
       R"({"type":"tool_result","tool_use_id":"c","content":"{\"temperature\":21,\"unit\":\"C\"}"})",
       ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":42})",
       R"({"type":"tool_result","tool_use_id":"c","content":"42"})", ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":[1,{"type":"text","text":"a"}]})",
       R"({"type":"tool_result","tool_use_id":"c","content":"[1,{\"type\":\"text\",\"text\":\"a\"}]"})",
       ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":{"type":"text","value":{"a":1}}})",
       R"({"type":"tool_result","tool_use_id":"c","content":"{\"a\":1}"})", ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":[{"type":"text","text":"a"}]})",
       R"({"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":"a"}]})", ""},
      {R"({"type":"tool_result","tool_call_id":"c","result":"sunny"})",
       R"({"type":"tool_result","tool_use_id":"c","content":"sunny"})", ""},
      {R"({"type":"reasoning","text":"r","signature":null,"provider_options":{"anthropic":{"redactedData":"xx"}}})",
       R"({"type":"redacted_thinking","data":"xx"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    // The model's own parts stand in its turn.
    const std::string_view part(c.part);
    // The role is read from the start of the part's JSON, so a new case for a tool call or for
    // reasoning must write `type` as its first key; otherwise it is placed in a user turn.
    const std::string role =
        part.starts_with(R"({"type":"tool_call")") || part.starts_with(R"({"type":"reasoning")")
            ? "assistant"
            : "user";
    std::string betas;
    // Most cases expect the messages alone, because `converted` cuts the usual tail away. The tool
    // call is the exception: its thinking is `disabled`, the tail no longer matches, and
    // everything up to the closing brace has to be spelled out.
    std::string expected =
        R"("messages":[{"role":")" + role + R"(","content":[)" + std::string(c.block) + "]}]";
    // A call without tools declares the tool its history calls; a final turn that calls one
    // without thinking first goes with thinking off.
    if (part.starts_with(R"({"type":"tool_call")"))
      expected +=
          R"(,"max_tokens":128000,"stream":false,"thinking":{"type":"disabled"},)"
          R"("tools":[{"name":"f","input_schema":{"type":"object"}}],"tool_choice":{"type":"none"}})";
    // The null leaves the warnings unread. Only the block and the betas are checked here; what a
    // string input to a tool call warns about is covered by the test of provider-executed calls.
    EXPECT_EQ(converted("[{\"role\":\"" + role + "\",\"content\":[" + std::string(c.part) + "]}]",
                        nullptr, &betas),
              expected);
    EXPECT_EQ(betas, c.betas);
  }
}

// Two kinds of error are kept apart. A media type that the API does not take, or a wildcard that
// the bytes do not settle, is unsupported functionality. A reference without an `anthropic` entry,
// or data that does not decode, is an invalid argument.
TEST(AnthropicPrompt, ConversionErrorsRefuseTheCall) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"type":"file","data":[1],"media_type":"image/*"})",
       R"(unsupported functionality: Anthropic cannot take the file part of media type "image/*": )"
       R"(file of media type "image/*" must specify subtype since it could not be auto-detected)"},
      {R"({"type":"image","image":[1],"media_type":"image/*"})",
       R"(unsupported functionality: Anthropic cannot take the image part of media type "image/*": )"
       R"(file of media type "image/*" must specify subtype since it could not be auto-detected)"},
      {R"({"type":"file","data":[1,2,3],"media_type":"application/octet-stream"})",
       R"(unsupported functionality: Anthropic cannot take the file part of media type )"
       R"("application/octet-stream": Anthropic takes images, PDF and plain-text documents)"},
      {R"({"type":"file","data":[1,2,3],"media_type":"text/markdown; charset=utf-8"})",
       R"(unsupported functionality: Anthropic cannot take the file part of media type )"
       R"("text/markdown; charset=utf-8": Anthropic takes images, PDF and plain-text documents)"},
      {R"({"type":"file_url","url":"u","media_type":"text/csv"})",
       R"(unsupported functionality: Anthropic cannot take the file_url part of media type )"
       R"("text/csv": Anthropic takes images, PDF and plain-text documents)"},
      {R"({"type":"file_base64","data":"UklGRg==","media_type":"audio/wav"})",
       R"(unsupported functionality: Anthropic cannot take the file_base64 part of media type )"
       R"("audio/wav": Anthropic takes images, PDF and plain-text documents)"},
      {R"({"type":"file_reference","media_type":"audio/wav","reference":{"anthropic":"f"}})",
       R"(unsupported functionality: Anthropic cannot take the file_reference part of media type )"
       R"("audio/wav": Anthropic takes images, PDF and plain-text documents by file id; other )"
       R"(files go to the container (containerUpload))"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"openai":"a","google":"b"}})",
       R"(invalid argument: Anthropic cannot take the file_reference part of media type )"
       R"("image/png": No provider reference found for provider 'anthropic'. Available )"
       "providers: openai, google"},
      {R"({"type":"file_reference","media_type":"image/png","reference":null})",
       R"(invalid argument: Anthropic cannot take the file_reference part of media type )"
       R"("image/png": No provider reference found for provider 'anthropic'. Available )"
       "providers: "},
      {R"({"type":"file_base64","data":"QQ=","media_type":"application/pdf"})",
       R"(invalid argument: Anthropic cannot take the file_base64 part of media type )"
       R"("application/pdf": the data is not valid base64)"},
  };
  for (const auto& [part, error] : cases) {
    SCOPED_TRACE(part);
    // The bad part stands in the last of three messages, after two good ones, to show that one
    // part is enough to refuse the whole call.
    auto options = call_options(
        R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":[)" +
        std::string(part) + "]}]");
    // The text is compared whole. It names the kind of part and its media type but not the part's
    // place in the prompt.
    EXPECT_EQ(build_error("claude-sonnet-4-5", options), error);
  }
}

TEST(AnthropicPrompt, ReasoningPartsNeedThinking) {
  // Thinking off: one warning for the call names each message whose reasoning is left out.
  auto built = build("claude-sonnet-4-5", call_options(
                                              R"([{"role":"user","content":"q"},
              {"role":"assistant","content":[{"type":"reasoning","text":"r","signature":"s"},{"type":"reasoning","text":"r2","signature":null},{"type":"text","text":"a"}]},
              {"role":"user","content":"q2"},
              {"role":"assistant","content":[{"type":"reasoning","text":"r3","signature":"s3"},{"type":"text","text":"b"}]},
              {"role":"user","content":"q3"}])"));
  // Indexes count every message of the prompt from zero, so the assistant messages between the
  // user's are 1 and 3. The message with two reasoning parts is named once, and a signature makes
  // no difference here: `r` and `r3` have one and are left out all the same.
  EXPECT_EQ(
      built.warnings,
      R"({"Unsupported":{"feature":"reasoning","details":"Anthropic takes reasoning back only in a )"
      R"(call with thinking on, and this call has thinking off: the reasoning of the assistant )"
      R"(messages at prompt index 1 and 3 is not sent"}})");
  // The word appears in neither the model id nor the prompt, so finding it would mean that a
  // thinking block or a thinking setting had slipped into the body.
  EXPECT_EQ(built.body.find("thinking"), std::string::npos) << built.body;
  // Thinking on: each message's unsigned reasoning is named with its count, once a message.
  std::string warnings;
  // The body is ignored and only the warnings are read. A null signature and a missing one count
  // alike: message 1 has `r` with null and `r2` without the key, which makes two, and message 3
  // has `r3`, which makes one.
  converted(
      R"([{"role":"user","content":"q"},
          {"role":"assistant","content":[{"type":"reasoning","text":"r","signature":null},
            {"type":"text","text":"a"},{"type":"reasoning","text":"r2"}]},
          {"role":"user","content":"q2"},
          {"role":"assistant","content":[{"type":"reasoning","text":"r3"},{"type":"text","text":"b"}]}])",
      &warnings);
  // The shared beginning stops right before the index, so that the two expected warnings differ
  // only in what follows it: the index and the count.
  const std::string lead =
      R"({"Unsupported":{"feature":"reasoning","details":"Anthropic takes reasoning back only )"
      R"(with the signature (or the redacted data) its reply gave: the assistant message at )"
      R"(prompt index )";
  EXPECT_EQ(warnings, lead + R"(1 has 2 reasoning part(s) without one, which are not sent"}})" +
                          " | " + lead +
                          R"(3 has 1 reasoning part(s) without one, which are not sent"}})");
}

// Except for the last one, the results carry no mark of their own and are sorted by tool name. The
// result `m1` finds its MCP marker on the call with the same id, so it becomes an MCP result
// although its tool is named `web_search`. The call `m1` is not marked provider-executed and
// therefore stays a plain `tool_use`.
TEST(AnthropicPrompt, ProviderExecutedResults) {
  // "search" is the caller's name of web search; the MCP marker wins over the tool name. A
  // result marked provider-executed of no tool the API knows has no block.
  auto built = build(
      "claude-sonnet-4-5",
      call_options(
          R"([{"role":"assistant","content":[
        {"type":"tool_call","tool_call_id":"m1","tool_name":"web_search","input":{},"provider_options":{"anthropic":{"type":"mcp-tool-use"}}},
        {"type":"tool_result","tool_call_id":"m1","tool_name":"web_search","result":{"x":1}},
        {"type":"tool_result","tool_call_id":"s1","tool_name":"search","result":[{"url":"u","title":"t","encryptedContent":"e","type":"web_search_result"}]},
        {"type":"tool_result","tool_call_id":"s2","tool_name":"web_search","result":{"errorCode":5,"error_code":"x"}},
        {"type":"tool_result","tool_call_id":"w1","tool_name":"web_fetch","is_error":true,"result":{"type":"web_fetch_result"}},
        {"type":"tool_result","tool_call_id":"c1","tool_name":"code_execution","result":{"type":"bash_code_execution_tool_result_error"}},
        {"type":"tool_result","tool_call_id":"c2","tool_name":"code_execution","result":{"type":"text_editor_code_execution_view","file":"f"}},
        {"type":"tool_result","tool_call_id":"c3","tool_name":"code_execution","result":{"type":"code_execution_result_x"}},
        {"type":"tool_result","tool_call_id":"a1","tool_name":"advisor","result":{"type":"advisor_result","text":"ok","stopReason":"end"}},
        {"type":"tool_result","tool_call_id":"u1","result":1,"provider_executed":true}
      ]}])",
          R"({"tools":[{"type":"provider","id":"anthropic.web_search_20250305","name":"search","args":{}}],"tool_choice":"none"})"));
  // Results are rebuilt in the API's key names: `encryptedContent` becomes `encrypted_content`,
  // and a page age that was not given is sent as null. An error code has to be a string under
  // `errorCode`; the number 5 gives `unavailable`, and the `error_code` beside it is not used. A
  // failed fetch without a code also gives `unavailable`, while the bash error without one gives
  // `unknown`. A code execution result is routed by the `type` inside it, so `c1` and `c2` end in
  // different blocks though both name the same tool.
  EXPECT_EQ(
      built.body,
      R"({"model":"claude-sonnet-4-5","messages":[{"role":"assistant","content":[)"
      R"({"type":"tool_use","id":"m1","name":"web_search","input":{}},)"
      R"({"type":"mcp_tool_result","tool_use_id":"m1","is_error":false,"content":"{\"x\":1}"},)"
      R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[{"url":"u","title":"t","page_age":null,"encrypted_content":"e","type":"web_search_result"}]},)"
      R"({"type":"web_search_tool_result","tool_use_id":"s2","content":{"type":"web_search_tool_result_error","error_code":"unavailable"}},)"
      R"({"type":"web_fetch_tool_result","tool_use_id":"w1","content":{"type":"web_fetch_tool_result_error","error_code":"unavailable"}},)"
      R"({"type":"bash_code_execution_tool_result","tool_use_id":"c1","content":{"type":"bash_code_execution_tool_result_error","error_code":"unknown"}},)"
      R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"c2","content":{"type":"text_editor_code_execution_view","file":"f"}},)"
      R"({"type":"advisor_tool_result","tool_use_id":"a1","content":{"type":"advisor_result","text":"ok","stop_reason":"end"}}]}],)"
      R"("max_tokens":64000,"stream":false,"tools":[{"type":"web_search_20250305","name":"web_search"}],"tool_choice":{"type":"none"}})");
  // Two results have no block in the body above and are warned about in prompt order: `c3`, whose
  // inner type is not a known one, and `u1`, which has no tool name. That missing name is why two
  // spaces stand side by side in the second message.
  EXPECT_EQ(
      built.warnings,
      R"({"Other":{"message":"provider executed tool result output value is not a valid code execution result for tool code_execution"}} | {"Other":{"message":"provider executed tool result for tool  is not supported"}})");
}

// Calls marked provider-executed go back as the API's own tool-use blocks, under Anthropic's
// name of the tool; the caller's calls stay tool-use blocks.
TEST(AnthropicPrompt, ProviderExecutedCalls) {
  // `s1` and `t1` name the same tool, and only the mark separates them. The marked call goes out
  // as `server_tool_use` under `web_search`, the other as `tool_use` under the caller's `search`.
  // `s2` and `s3` are not among the call's tools and are recognised by name all the same.
  auto built = build(
      "claude-sonnet-4-5",
      call_options(
          R"([{"role":"user","content":"q"},{"role":"assistant","content":[
        {"type":"tool_call","tool_call_id":"s1","tool_name":"search","input":{"query":"q"},"provider_executed":true},
        {"type":"tool_call","tool_call_id":"s2","tool_name":"bash_code_execution","input":"ls","provider_executed":true},
        {"type":"tool_call","tool_call_id":"m1","tool_name":"echo","input":{},"provider_executed":true,"provider_options":{"anthropic":{"type":"mcp-tool-use","serverName":"srv"}}},
        {"type":"tool_result","tool_call_id":"m1","tool_name":"echo","result":[{"type":"text","text":"hi"}],"provider_executed":true,"provider_options":{"anthropic":{"type":"mcp-tool-use","serverName":"srv"}}},
        {"type":"tool_call","tool_call_id":"t1","tool_name":"search","input":{}},
        {"type":"tool_call","tool_call_id":"s3","tool_name":"web_fetch","input":{},"provider_executed":true,"provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}}
      ]},{"role":"user","content":"next"}])",
          R"({"tools":[{"type":"provider","id":"anthropic.web_search_20250305","name":"search","args":{}}],"tool_choice":"none"})"));
  // The MCP call takes its server from `serverName`, and its result, being a list of blocks, stays
  // a list, unlike the object in the test above, which became text. A server tool call can carry a
  // cache breakpoint, as `s3` does.
  EXPECT_EQ(
      built.body,
      R"({"model":"claude-sonnet-4-5","messages":[{"role":"user","content":[{"type":"text","text":"q"}]},{"role":"assistant","content":[)"
      R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"q"}},)"
      R"({"type":"server_tool_use","id":"s2","name":"bash_code_execution","input":{"rawInvalidInput":"ls"}},)"
      R"({"type":"mcp_tool_use","id":"m1","name":"echo","server_name":"srv","input":{}},)"
      R"({"type":"mcp_tool_result","tool_use_id":"m1","is_error":false,"content":[{"type":"text","text":"hi"}]},)"
      R"({"type":"tool_use","id":"t1","name":"search","input":{}},)"
      R"({"type":"server_tool_use","id":"s3","name":"web_fetch","input":{},"cache_control":{"type":"ephemeral"}}]},)"
      R"({"role":"user","content":[{"type":"text","text":"next"}]}],"max_tokens":64000,"stream":false,)"
      R"("tools":[{"type":"web_search_20250305","name":"web_search"}],"tool_choice":{"type":"none"}})");
  // Only `s2` is reported, since `ls` is a string and the other inputs are objects. The call still
  // goes out, wrapped. The index 1 is the assistant message's place in the prompt, and the quotes
  // are escaped because the warning is itself rendered as JSON.
  EXPECT_EQ(built.warnings,
            R"({"Compatibility":{"feature":"tool_call","details":"Anthropic takes a tool call's )"
            R"(input as a JSON object only: the input of call `s2` in the assistant message at )"
            R"(prompt index 1 is no JSON object, and is sent as {\"rawInvalidInput\": <the )"
            R"(input>}"}})");
}

TEST(AnthropicPrompt, DetectMediaType) {
  const std::vector<std::tuple<std::string_view, std::vector<std::uint8_t>, std::string_view>>
      cases = {
          {"image/png", {0xFF, 0xD8}, "image/png"},
          {"image", {0xFF, 0xD8}, "image/jpeg"},
          {"image/", {'G', 'I', 'F'}, "image/gif"},
          {"image/*", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "image/webp"},
          {"image/*", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, ""},
          {"image/*", {'M', 'M', 0, 0x2A}, "image/tiff"},
          {"image/*", {0xFF}, ""},
          {"Image/*", {0xFF, 0xD8}, ""},
          {"*/*", {'%', 'P', 'D', 'F'}, ""},
          {"application/*", {'%', 'P', 'D', 'F'}, "application/pdf"},
      };
  for (const auto& [media_type, data, expected] : cases) {
    SCOPED_TRACE(media_type);
    auto result = detect_media_type(media_type, data);
    // A type that was not detected is compared as empty text, which is what the cases with an
    // empty expectation stand for.
    EXPECT_EQ(result ? *result : std::string(), expected);
  }
}

}  // namespace
}  // namespace qelvo::providers::anthropic
