// Cohere chat request bodies compared byte for byte: key order, every setting, the prompt and
// tool conversion, the thinking option, and the warnings that come with them.

#include "providers/cohere/detail/chat_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::cohere {
namespace {

using openai::testing::call_options;
using openai::testing::warnings_text;

// The quotes belong to the value: the prompt is given as JSON text, here a bare string that
// becomes one user message.
constexpr std::string_view kHi = R"("Hi")";
// Left open on purpose: body_with() appends the members under test and the closing brace.
constexpr std::string_view kHead =
    R"({"model":"command-a","messages":[{"role":"user","content":"Hi"}])";

// Both halves are kept as text, so a changed key order or number format fails the comparison as
// surely as a changed value.
struct Built {
  std::string body;
  std::string warnings;
};

// Dereferences the result at once, so it serves calls that are expected to build. The tests of
// refusals call build_cohere_chat_request themselves and look at the error.
Built build(std::string_view prompt, std::string_view opts = "{}", bool streaming = false) {
  CohereChatRequest request =
      *build_cohere_chat_request("command-a", call_options(prompt, opts), streaming);
  return {json::write(request.body), warnings_text(request.warnings)};
}

// `rest` is either empty or starts with a comma, since kHead ends right after the messages array.
std::string body_with(std::string_view rest) {
  return std::string(kHead) + std::string(rest) + "}";
}

TEST(CohereChatRequest, PromptOnlyGivesModelAndMessagesAndStreamingAddsTheFlag) {
  // A call that does not stream writes no `stream` key at all, not a false one.
  EXPECT_EQ(build(kHi).body, body_with(""));
  EXPECT_EQ(build(kHi, "{}", true).body, body_with(R"(,"stream":true)"));
}

TEST(CohereChatRequest, EverySettingInBodyOrderWithTheOverridesLast) {
  // The options come in another order than the body, so the body's order is the builder's own.
  // Zero and empty values are put in to show that they count as set: temperature 0.0 and an empty
  // stop_sequences are both sent. The top-level `thinking`, the headers, retries, session id, raw
  // chunks and timeout must leave no trace in the body.
  const Built built = build(kHi, R"({"thinking":1,"reasoning":"high","presence_penalty":0.2,
      "frequency_penalty":0.1,"stop_sequences":[],"seed":7,"top_k":40,"top_p":0.9,
      "temperature":0.0,"max_output_tokens":5,"response_format":{"Json":{"name":"n",
      "description":"d"}},"tools":[{"type":"function","name":"f","input_schema":{"type":"object"}}],
      "tool_choice":"none","headers":{"X-A":"1"},"max_retries":0,"body_overrides":{"extra":1},
      "session_id":"s","include_raw_chunks":true,"timeout":{"total_ms":5}})",
                            true);
  // A JSON format without a schema is written with `json_schema` null. Choosing no tool still
  // sends the tools, next to NONE. The thinking comes from the reasoning "high", and its budget is
  // not cut down to the `max_tokens` of 5.
  EXPECT_EQ(built.body,
            body_with(R"(,"stream":true,"max_tokens":5,"temperature":0.0,"p":0.9,"k":40,)"
                      R"("seed":7,"stop_sequences":[],"frequency_penalty":0.1,)"
                      R"("presence_penalty":0.2,"response_format":{"type":"json_object",)"
                      R"("json_schema":null},"tools":[{"type":"function","function":{"name":"f",)"
                      R"("parameters":{"type":"object"}}}],"tool_choice":"NONE",)"
                      R"("thinking":{"type":"enabled","token_budget":19661},"extra":1)"));
  // The format's name and description have no member in Cohere's response format.
  EXPECT_EQ(built.warnings,
            "responseFormat.description: Cohere's JSON response format takes a schema only: the "
            "format's description is not sent | responseFormat.name: Cohere's JSON response "
            "format takes a schema only: the format's name is not sent");
}

// A schema is passed through as given, while the plain text format adds no key, just as if no
// format had been set.
TEST(CohereChatRequest, ResponseFormats) {
  EXPECT_EQ(
      build(kHi, R"({"response_format":{"Json":{"schema":{"type":"object"}}}})").body,
      body_with(R"(,"response_format":{"type":"json_object","json_schema":{"type":"object"}})"));
  EXPECT_EQ(build(kHi, R"({"response_format":"Text"})").body, body_with(""));
}

TEST(CohereChatRequest, NonFiniteSamplingValuesAreWrittenAsNull) {
  // The options reader takes only finite numbers, so build the call in code. "k" is an integer,
  // which no such value is: it is left out, with a word.
  core::CallOptions options = call_options(kHi);
  // JSON has no infinity, so the writer puts null in its place. The key stays, and no warning is
  // given for it.
  options.temperature = std::numeric_limits<double>::infinity();
  // Unlike the temperature, this one must vanish from the body and show up as the only warning.
  options.top_k = std::numeric_limits<double>::quiet_NaN();
  const auto request = build_cohere_chat_request("command-a", options, false);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(json::write(request->body), body_with(R"(,"temperature":null)"));
  EXPECT_EQ(warnings_text(request->warnings),
            "topK: Cohere takes a whole number for topK, not nan");
}

TEST(CohereChatRequest, ThinkingFromProviderOptionsOrReasoning) {
  struct Case {
    const char* opts;
    const char* thinking;  // "" for no thinking key
  };
  // Cohere's own thinking option beats the reasoning: a budget of 2048 stands even with the
  // reasoning at "none". A missing type means enabled, and a budget of 0 is written, not taken for
  // unset. Options that lack `thinking`, or that belong to another provider, leave the choice to
  // the reasoning, whose budgets run from 1024 for minimal to 29491 for xhigh. With neither one,
  // or with "provider-default", there is no key.
  const Case cases[] = {
      {R"({"provider_options":{"cohere":{"thinking":{"tokenBudget":2048}}},"reasoning":"none"})",
       R"({"type":"enabled","token_budget":2048})"},
      {R"({"provider_options":{"cohere":{"thinking":{"type":"disabled"}}}})",
       R"({"type":"disabled"})"},
      {R"({"provider_options":{"cohere":{"thinking":{"type":"enabled","tokenBudget":0}}}})",
       R"({"type":"enabled","token_budget":0})"},
      // The API's own spelling is not read, and is warned about.
      {R"({"provider_options":{"cohere":{"thinking":{"token_budget":2048}}}})",
       R"({"type":"enabled"})"},
      // A null setting is none: the reasoning decides.
      {R"({"provider_options":{"cohere":{"thinking":null}},"reasoning":"low"})",
       R"({"type":"enabled","token_budget":3277})"},
      {R"({"provider_options":{"cohere":{"thinking":null}}})", ""},
      {R"({"provider_options":{"cohere":{"other":1}},"reasoning":"low"})",
       R"({"type":"enabled","token_budget":3277})"},
      {R"({"provider_options":{"openai":{"thinking":{}}},"reasoning":"minimal"})",
       R"({"type":"enabled","token_budget":1024})"},
      {R"({"reasoning":"medium"})", R"({"type":"enabled","token_budget":9830})"},
      {R"({"reasoning":"xhigh"})", R"({"type":"enabled","token_budget":29491})"},
      {R"({"reasoning":"none"})", R"({"type":"disabled"})"},
      {R"({"reasoning":"provider-default"})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    // An empty expectation stands for a body without the key, which differs from a disabled
    // thinking that is spelled out.
    const std::string expected =
        *c.thinking ? body_with(std::string(R"(,"thinking":)") + c.thinking) : body_with("");
    EXPECT_EQ(build(kHi, c.opts).body, expected) << c.opts;
  }
  // The misspelled option is reported by its full path together with the nearest known name. The
  // call still goes through, with thinking enabled and no budget.
  EXPECT_EQ(
      build(kHi, R"({"provider_options":{"cohere":{"thinking":{"token_budget":2048}}}})").warnings,
      "provider_options.cohere.thinking.token_budget: unknown option "
      "`provider_options.cohere.thinking.token_budget`; did you mean `tokenBudget`?");
  // What is not a setting of its type is refused naming its path.
  for (const char* cohere :
       {R"("thinking")", R"({"thinking":"on"})", R"({"thinking":{"type":""}})",
        R"({"thinking":{"type":"enabeld"}})", R"({"thinking":{"type":5}})",
        R"({"thinking":{"tokenBudget":-5}})", R"({"thinking":{"tokenBudget":1.5}})",
        R"({"thinking":{"tokenBudget":2e3}})"}) {
    // Names the option text in a failure, since the same checks run for each of them.
    SCOPED_TRACE(cohere);
    auto request = build_cohere_chat_request(
        "command-a",
        call_options(kHi, std::string(R"({"provider_options":{"cohere":)") + cohere + "}}"), false);
    ASSERT_FALSE(request.has_value());
    // Either wording will do, because a wrong type and a wrong value are reported differently; the
    // path is what both have to share.
    EXPECT_TRUE(request.error().to_string().starts_with(
                    "invalid argument: invalid type for `provider_options.cohere") ||
                request.error().to_string().starts_with(
                    "invalid argument: invalid value for `provider_options.cohere"))
        << request.error().to_string();
  }
}

TEST(CohereChatRequest, ToolsToolChoiceAndProviderToolWarnings) {
  // The schema is an arbitrary object, which shows that it is copied into `parameters` without
  // being checked as a schema.
  constexpr std::string_view kF = R"({"type":"function","name":"f","input_schema":{"a":1}})";
  constexpr std::string_view kG =
      R"({"type":"function","name":"g","description":"G","input_schema":{}})";
  constexpr std::string_view kP = R"({"type":"provider","id":"cohere.web","name":"w","args":{}})";
  const std::string f = R"({"type":"function","function":{"name":"f","parameters":{"a":1}}})";
  // The description comes after the parameters in the body, although the tool gives it before its
  // schema. Tool f has none, and then the key is left out.
  const std::string g =
      R"({"type":"function","function":{"name":"g","parameters":{},"description":"G"}})";
  struct Case {
    std::string tools;
    const char* choice;
    std::string rest;
    const char* warnings;
  };
  // An "auto" choice writes no key. Naming a tool is expressed by sending only the tools of that
  // name with REQUIRED: for f, both copies of f stay and g is dropped. A name that matches nothing
  // leaves an empty list with the choice still written. When the call has no tools, or only
  // provider tools, both keys are left out. Each provider tool gives its own warning, even when
  // the same one is listed twice.
  const Case cases[] = {
      {"[" + std::string(kF) + "]", R"("auto")", R"(,"tools":[)" + f + "]", ""},
      {"[" + std::string(kF) + "]", R"("required")",
       R"(,"tools":[)" + f + R"(],"tool_choice":"REQUIRED")", ""},
      {"[]", R"("required")", "", ""},
      {"[" + std::string(kP) + "," + std::string(kP) + "]", R"("none")", "",
       "provider-defined tool cohere.web | provider-defined tool cohere.web"},
      {"[" + std::string(kF) + "," + std::string(kP) + "," + std::string(kG) + "," +
           std::string(kF) + "]",
       R"({"type":"tool","toolName":"f"})",
       R"(,"tools":[)" + f + "," + f + R"(],"tool_choice":"REQUIRED")",
       "provider-defined tool cohere.web"},
      {"[" + std::string(kF) + "," + std::string(kG) + "]", R"({"type":"tool","toolName":"h"})",
       R"(,"tools":[],"tool_choice":"REQUIRED")", ""},
      {"[" + std::string(kG) + "]", R"("none")", R"(,"tools":[)" + g + R"(],"tool_choice":"NONE")",
       ""},
  };
  for (const Case& c : cases) {
    // Tools and choice are already JSON text, so they are joined in as they are; a choice by name
    // arrives as an object, the others as quoted strings.
    const std::string opts = R"({"tools":)" + c.tools + R"(,"tool_choice":)" + c.choice + "}";
    const Built built = build(kHi, opts);
    EXPECT_EQ(built.body, body_with(c.rest)) << opts;
    EXPECT_EQ(built.warnings, c.warnings) << opts;
  }
}

TEST(CohereChatRequest, MessagesOfEveryRole) {
  // PNG signature bytes, base64 "iVBORw==".
  const Built built = build(R"([
    {"role":"system","content":[{"type":"text","text":"Be "},{"type":"text","text":"brief"}]},
    {"role":"system","content":[]},
    {"role":"user","content":[{"type":"text","text":"Look"},{"type":"text","text":""},
      {"type":"image","image":[137,80,78,71],"media_type":"image/png"},
      {"type":"file_url","url":"https://x/b.png","media_type":"image/png"}]},
    {"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"},
      {"type":"file_base64","data":"QQ==","media_type":"text/plain"}]},
    {"role":"assistant","content":[{"type":"reasoning","text":"r","signature":null},
      {"type":"text","text":"Calling"},
      {"type":"tool_call","tool_call_id":"c1","tool_name":"f","input":null},
      {"type":"tool_call","tool_call_id":"c2","tool_name":"g","input":{"q": [1, "x"]}},
      {"type":"tool_call","tool_call_id":"c3","tool_name":"h","input":"s"}]},
    {"role":"assistant","content":[{"type":"text","text":"Done"}]},
    {"role":"assistant","content":[]},
    {"role":"tool","content":[
      {"type":"tool_result","tool_call_id":"c1","result":"plain"},
      {"type":"text","text":"ignored"},
      {"type":"tool_result","tool_call_id":"c2","result":{"ok": true}},
      {"type":"tool_result","tool_call_id":"c3","result":5}]},
    {"role":"tool","content":[]}
  ])");
  // A user turn becomes a list of parts only when it holds an image; otherwise its texts are
  // joined, so "a" and "b" give "ab". The base64 text file leaves its message and ends up under
  // `documents`, QQ== decoding to "A". Call arguments are JSON text in a string: a null input
  // becomes {}, and the string s keeps its quotes. A tool turn is split into one message per
  // result, where a string result goes in bare and other values as compact JSON.
  EXPECT_EQ(
      built.body,
      R"({"model":"command-a","messages":[{"role":"system","content":"Be brief"},)"
      R"({"role":"system","content":""},)"
      R"({"role":"user","content":[{"type":"text","text":"Look"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw=="}},)"
      R"({"type":"image_url","image_url":{"url":"https://x/b.png"}}]},)"
      R"({"role":"user","content":"ab"},)"
      // A text beside the calls that is not marked as a Cohere tool plan is content.
      R"({"role":"assistant","tool_calls":[)"
      R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}},)"
      R"({"id":"c2","type":"function","function":{"name":"g","arguments":"{\"q\":[1,\"x\"]}"}},)"
      R"({"id":"c3","type":"function","function":{"name":"h","arguments":"\"s\""}}],)"
      R"("content":[{"type":"thinking","thinking":"r"},{"type":"text","text":"Calling"}]},)"
      R"({"role":"assistant","content":"Done"},{"role":"assistant","content":""},)"
      R"({"role":"tool","content":"plain","tool_call_id":"c1"},)"
      R"({"role":"tool","content":"{\"ok\":true}","tool_call_id":"c2"},)"
      R"({"role":"tool","content":"5","tool_call_id":"c3"}],)"
      R"("documents":[{"data":{"text":"A"}}]})");
  // The text inside the tool turn is dropped without a word, so nothing is expected here.
  EXPECT_EQ(built.warnings, "");
}

TEST(CohereChatRequest, FilesBecomeImagesOrTextDocumentsByTheirTopLevelType) {
  // "A" then an invalid byte, "B".
  const Built built = build(R"([
    {"role":"user","content":[{"type":"file","data":[37,80],"media_type":"text/markdown",
      "filename":"a.md"}]},
    {"role":"user","content":[{"type":"text","text":"t"},
      {"type":"file","data":[65,255,66],"media_type":"text/plain"}]},
    {"role":"user","content":[{"type":"file","data":[255],"media_type":"image/jpeg"},
      {"type":"file","data":[0],"media_type":"image"}]}
  ])");
  // A turn that held just a text file still gives a message, with empty content. The file name
  // becomes the document's title, and without one the key is left out. The invalid byte 255 comes
  // out as U+FFFD, written here as EF BF BD. That stands in an ordinary literal because a raw one
  // reads no escapes, and B opens a new literal because it is a hex digit and would otherwise be
  // read into the \xBD before it.
  EXPECT_EQ(built.body,
            R"({"model":"command-a","messages":[{"role":"user","content":""},)"
            R"({"role":"user","content":"t"},)"
            R"({"role":"user","content":[)"
            R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/w=="}},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}],)"
            R"("documents":[{"data":{"text":"%P","title":"a.md"}},)"
            "{\"data\":{\"text\":\"A\xEF\xBF\xBD"
            R"(B"}}]})");
}

// What Cohere's chat has no form for fails before anything is sent, naming the part.
TEST(CohereChatRequest, FilesItCannotTakeAreRefused) {
  // The refusal depends on how a file is sent as well as on its type: an image may come by URL but
  // a text may not, and a reference is refused even for an image. Each second member is the end of
  // the message, after the prefix that the loop adds.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"file","data":[37,80],"media_type":"application/pdf"})",
       R"(the file part of media type "application/pdf": Cohere's chat takes images (inline or )"
       "by URL) and inline text documents only"},
      {R"({"type":"file_base64","data":"UklGRg==","media_type":"audio/wav"})",
       R"(the file_base64 part of media type "audio/wav": Cohere's chat takes images (inline or )"
       "by URL) and inline text documents only"},
      {R"({"type":"file_url","url":"https://x/a.txt","media_type":"text/plain"})",
       R"(the file_url part of media type "text/plain": Cohere's chat takes images (inline or )"
       "by URL) and inline text documents only"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"cohere":"f"}})",
       R"(the file_reference part of media type "image/png": Cohere's chat takes no file )"
       "references; send the file inline"},
  };
  for (const auto& [part, message] : cases) {
    core::Result<CohereChatRequest> built = build_cohere_chat_request(
        "command-a", call_options(std::string(R"([{"role":"user","content":[)") + part + "]}]"),
        false);
    ASSERT_FALSE(built) << part;
    // The prefix tells this kind of error from the invalid argument below: the input is well
    // formed, but Cohere has no place for it.
    EXPECT_EQ(built.error().to_string(),
              std::string("unsupported functionality: Cohere cannot take ") + message);
  }
  // QQ= lacks its second padding sign. A text document has to be decoded while the body is built,
  // so bad base64 shows up here as the caller's mistake, although the media type is one that is
  // accepted.
  core::Result<CohereChatRequest> bad = build_cohere_chat_request(
      "command-a",
      call_options(R"([{"role":"user","content":[{"type":"file_base64","data":"QQ=",)"
                   R"("media_type":"text/plain"}]}])"),
      false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            R"(invalid argument: Cohere cannot take the file_base64 part of media type )"
            R"("text/plain": the data is not valid base64)");
}

}  // namespace
}  // namespace qelvo::providers::cohere
