/*
 * Turns options written as JSON text into Gemini and Vertex AI request bodies, and compares the
 * body, the warnings and the errors with expected text. The small helpers splice tool fragments
 * into an options object, call_options reads it, and one of the two builders makes the request.
 * Bodies are compared as written JSON, so key order and the spelling of numbers count as much as
 * the values. The tool cases sit in a table whose rows run against both builders, and the last
 * test calls the tool conversion functions directly.
 */
#include "providers/google/request.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "google_fixture.hpp"
#include "providers/google/tools.hpp"

namespace qelvo::providers::google {
namespace {

using testing::call_options;
using testing::compact;
using testing::warnings_text;

// The expected declarations list `required` before `type` and `properties`, another order than the
// one written here, so reordering this text alone would not be enough to change what they expect.
constexpr const char* kFunction =
    R"({"type":"function","name":"lookup","description":"Find","strict":false,
        "input_schema":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"]}})";
// Has neither a description nor properties. A functions-only request then declares it with
// `"parameters":null` and an empty description, while a Gemini 3 request that mixes both kinds of
// tools leaves the `parameters` key out.
constexpr const char* kNoParams =
    R"({"type":"function","name":"ping","input_schema":{"type":"object","properties":{}}})";
// One strict tool in the list is enough to turn the automatic mode into VALIDATED. The empty
// schema of `a` has to come through as `{}`.
constexpr const char* kStrict =
    R"({"type":"function","name":"s","strict":true,"input_schema":{"type":"object","properties":{"a":{}}}})";

// Both arguments are pasted in without escaping: `id` must need no JSON escapes, and `args` must
// be a complete JSON value. The default gives the tool an empty argument object.
std::string provider(const char* id, const char* args = "{}") {
  return std::string(R"({"type":"provider","id":")") + id + R"(","name":"n","args":)" + args + "}";
}

// `choice` is raw JSON too, so a plain word needs its own quotes: a tool `T` with the choice
// `"none"` gives `{"tools":[T],"tool_choice":"none"}`. With nullptr the key is left out, which is
// how the automatic mode gets tested.
std::string tools_opts(std::initializer_list<std::string> tools, const char* choice = nullptr) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const std::string& tool : tools) {
    // The comma goes before an element and not after it, so no trailing comma can make the JSON
    // invalid.
    if (!first) out += ",";
    out += tool;
    first = false;
  }
  out += "]";
  if (choice) out += std::string(R"(,"tool_choice":)") + choice;
  return out + "}";
}

// Sets nearly all options at once, which shows how they are converted side by side: whole numbers
// for top_k and presence_penalty come out as 40.0 and -1.0, the empty stop list is still sent, and
// the type pair of integer and null becomes an `anyOf` with `nullable`. The key from
// body_overrides lands at the end of the body.
TEST(GoogleRequest, FullBodyKeepsTheKeyOrder) {
  // The options are given out of order: the body's order is Gemini's, not the caller's.
  core::CallOptions options = call_options(
      R"([{"role":"system","content":"be brief"},{"role":"user","content":"hi"}])",
      R"({"seed":42,"stop_sequences":[],"top_k":40,"frequency_penalty":0.5,"presence_penalty":-1,
          "top_p":0.9,"temperature":0.7,"max_output_tokens":1024,
          "response_format":{"Json":{"name":"n","description":"d","schema":
             {"type":"object","properties":{"a":{"type":["integer","null"]}}}}},
          "reasoning":"high","body_overrides":{"x":1},"provider_options":{"google":{"a":1}},
          "tools":[)" +
          std::string(kFunction) + R"(],"tool_choice":{"type":"tool","toolName":"lookup"}})");
  GoogleRequest request = *build_google_request("gemini-2.5-flash", options);
  EXPECT_EQ(json::write(request.body),
            compact(R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],
              "systemInstruction":{"parts":[{"text":"be brief"}]},
              "generationConfig":{"maxOutputTokens":1024,"temperature":0.7,"topP":0.9,"topK":40.0,
                "presencePenalty":-1.0,"frequencyPenalty":0.5,"stopSequences":[],"seed":42,
                "thinkingConfig":{"thinkingBudget":16384},"responseMimeType":"application/json",
                "responseSchema":{"type":"object","properties":{"a":{"anyOf":[{"type":"integer"}],"nullable":true}},
                  "title":"n","description":"d"}},
              "tools":[{"functionDeclarations":[{"name":"lookup",
                "parameters":{"required":["q"],"type":"object","properties":{"q":{"type":"string"}}},
                "description":"Find"}]}],
              "toolConfig":{"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["lookup"]}},
              "x":1})"));
  // The unknown Google option leaves no trace in the body; this warning is the one sign of it.
  EXPECT_EQ(warnings_text(request.warnings),
            "provider_options.google.a: unknown option `provider_options.google.a`");
  // The bodies are compared and not the warnings, since this test pins Vertex AI's body alone.
  EXPECT_EQ(build_vertex_request("gemini-2.5-flash", options)->body, request.body);
}

// Settings that say nothing must leave no empty objects behind. A JSON format without a schema, or
// with an object schema that has no properties, still asks for the JSON mime type but sends no
// schema. An empty tool list takes the tool choice with it, even `"required"`.
TEST(GoogleRequest, PromptOnlyAndResponseFormats) {
  struct Case {
    const char* opts;
    const char* body;
  } cases[] = {
      {"{}", R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})"},
      {R"({"response_format":"Text"})",
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})"},
      {R"({"response_format":{"Json":{"schema":null,"name":null,"description":null}}})",
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],
           "generationConfig":{"responseMimeType":"application/json"}})"},
      {R"({"response_format":{"Json":{"schema":{"type":"object","properties":{}},"name":null,"description":null}}})",
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],
           "generationConfig":{"responseMimeType":"application/json"}})"},
      {R"({"tools":[],"tool_choice":"required"})",
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})"},
  };
  for (const Case& c : cases) {
    // The prompt is a bare JSON string here, which becomes a single user message with one text
    // part.
    GoogleRequest request =
        *build_google_request("gemini-2.5-flash", call_options(R"("hi")", c.opts));
    EXPECT_EQ(json::write(request.body), compact(c.body)) << c.opts;
  }
}

// Follows a format's name and description to their places: `title` and `description` at the root
// of the schema. A schema with `allOf` travels under `responseJsonSchema`, and the others under
// `responseSchema`, so the two keys must not be mixed up when a case is added.
TEST(GoogleRequest, FormatNameAndDescriptionGoIntoTheSchemaOrAreWarned) {
  struct Case {
    const char* format;
    const char* config;
    const char* warnings;
  } cases[] = {
      {R"({"schema":{"type":"object","properties":{"a":{"type":"string"}}},"name":"n",
           "description":"d"})",
       R"({"responseMimeType":"application/json","responseSchema":{"type":"object",
           "properties":{"a":{"type":"string"}},"title":"n","description":"d"}})",
       ""},
      // The schema's own say wins; the same text is no conflict.
      {R"({"schema":{"type":"object","properties":{"a":{"type":"string"}},"title":"n",
           "description":"own"},"name":"n","description":"d"})",
       R"({"responseMimeType":"application/json","responseSchema":{"description":"own",
           "type":"object","properties":{"a":{"type":"string"}},"title":"n"}})",
       "responseFormat.description: Gemini takes a response format's description only as its "
       "schema's `description`, and the schema has one of its own: it is not sent"},
      // As JSON Schema, the caller's schema keeps the format's description at its root.
      {R"({"schema":{"allOf":[{"type":"string"}]},"name":null,"description":"d"})",
       R"({"responseMimeType":"application/json","responseJsonSchema":{"allOf":[{"type":"string"}],
           "description":"d"}})",
       ""},
      {R"({"schema":null,"name":"n","description":null})",
       R"({"responseMimeType":"application/json"})",
       "responseFormat.name: Gemini takes a response format's name only as its schema's `title`, "
       "and the format has no schema object to hold it: it is not sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The case holds just the inside of `Json`; the two closing braces end `response_format` and
    // the options object.
    GoogleRequest request = *build_google_request(
        "gemini-2.0-flash",
        call_options(R"("hi")", std::string(R"({"response_format":{"Json":)") + c.format + "}}"));
    // The lookup's pointer is used unchecked, which works because each case asks for JSON and so
    // has at least the mime type in `generationConfig`. A case for plain text would need a check
    // first.
    EXPECT_EQ(json::write(*request.body.find("generationConfig")), compact(c.config));
    EXPECT_EQ(warnings_text(request.warnings), c.warnings);
  }
}

// A dropped keyword is reported once for the whole request, however many schemas held it.
// `exclusiveMaximum` stands in the response schema and in the tool's schema, so its warning names
// the first place and adds "and 1 other place"; `contentEncoding` occurs once and gets no count.
TEST(GoogleRequest, ToolExamplesAreWarnedAndSchemasShareOneRequest) {
  const std::string opts = R"({"response_format":{"Json":{"name":null,"description":null,
      "schema":{"type":"object","properties":{"n":{"type":"integer","exclusiveMaximum":9}}}}},
      "tools":[{"type":"function","name":"f","input_examples":[{"q":"x"}],
        "input_schema":{"type":"object","properties":{"q":{"type":"string","exclusiveMaximum":1,
          "contentEncoding":"base64"}}}}]})";
  // Both pairs have the same type although the names differ in length, because std::pair deduces a
  // `const char*` from a literal. That is what lets them share one braced list.
  for (const auto& [request, provider] :
       {std::pair{build_google_request("gemini-2.0-flash", call_options(R"("hi")", opts)),
                  "Gemini"},
        std::pair{build_vertex_request("gemini-2.0-flash", call_options(R"("hi")", opts)),
                  "Vertex AI"}}) {
    ASSERT_TRUE(request);
    // The copy gives the concatenations below a std::string to start from, as two character
    // pointers cannot be added. The loop's `provider` hides the helper function of that name
    // inside this body.
    const std::string p = provider;
    // The order is part of the check: the examples come first, and the response schema is met
    // before the tool schemas, which is why its path is the one named for `exclusiveMaximum`.
    EXPECT_EQ(warnings_text(request->warnings),
              "input_examples: " + p +
                  " function declarations have no input examples: those of tool `f` are not sent "
                  "| exclusiveMaximum: " +
                  p +
                  " schemas have no `exclusiveMaximum` keyword: it is left out of "
                  "response_format.schema.properties.n.exclusiveMaximum and 1 other place | "
                  "contentEncoding: " +
                  p +
                  " schemas have no `contentEncoding` keyword: it is left out of "
                  "tools[0].input_schema.properties.q.contentEncoding");
  }
}

// A short schema grows here by doubling: L0 refers twice to L1, L1 twice to L2, and so on down to
// L12. Inlining the references therefore makes 2^12 = 4096 copies of the leaf, although the text
// sent in has thirteen definitions.
TEST(GoogleRequest, SchemasThatInlineTooMuchTogetherFailBeforeSending) {
  // Two tools whose schemas each inline some 700 KB: under the bound alone, past it together.
  std::string schema = R"({"$ref":"#/$defs/L0","$defs":{)";
  // In the format string `{{` and `}}` stand for literal braces, and `{0}` and `{1}` for a level
  // and the next one down. With i = 11 the entry is L11 and both its properties refer to L12, the
  // leaf added after the loop. Each entry ends in a comma that the leaf's entry then follows.
  for (int i = 0; i < 12; ++i)
    schema += fmt::format(
        R"("L{0}":{{"type":"object","properties":{{"a":{{"$ref":"#/$defs/L{1}"}},"b":{{"$ref":"#/$defs/L{1}"}}}}}},)",
        i, i + 1);
  schema += R"("L12":{"type":"string","description":"leaf"}}})";
  auto tool = [&](const char* name) {
    return std::string(R"({"type":"function","name":")") + name + R"(","input_schema":)" + schema +
           "}";
  };
  // One such tool must pass first. Without this check the failures below could come from a single
  // schema being too large, and would prove nothing about the sum.
  ASSERT_TRUE(
      build_google_request("gemini-2.0-flash", call_options(R"("hi")", tools_opts({tool("a")}))));
  for (bool vertex : {false, true}) {
    const core::CallOptions options = call_options(R"("hi")", tools_opts({tool("a"), tool("b")}));
    core::Result<GoogleRequest> request = vertex
                                              ? build_vertex_request("gemini-2.0-flash", options)
                                              : build_google_request("gemini-2.0-flash", options);
    // A fatal check, because the lines after it read the error, which a successful result does not
    // have.
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().is(core::CoreErrorKind::InvalidArgument));
    // The message has to name tools[1]: the first tool fits, and the running total crosses the
    // bound while the second is being inlined. Searching for the text leaves room for a prefix in
    // front of it.
    EXPECT_NE(request.error().to_string().find(
                  "the schemas of this request expand past 1048576 bytes once their references "
                  "are inlined (every tool's input schema and the response schema together; "
                  "tools[1].input_schema reached it)"),
              std::string::npos)
        << request.error().to_string();
  }
}

// The options mix keys for several providers, with a misspelt `thoughtSignatur` beside the right
// key. The builder asked for decides which provider's keys are looked at, so one set of options
// gives two warnings on Gemini and five on Vertex AI.
TEST(GoogleRequest, WarnsPartAndToolProviderKeysItDoesNotRead) {
  const core::CallOptions options = call_options(
      R"([{"role":"user","content":"hi"},{"role":"assistant","content":[
          {"type":"text","text":"a","provider_options":{"google":{"thoughtSignature":"s",
            "thoughtSignatur":"t"},"googleVertex":{"serverToolType":"X"},"openai":{"y":1},
            "vertex":{"z":1}}}]}])",
      R"({"tools":[{"type":"function","name":"f","input_schema":{"type":"object"},
          "provider_options":{"google":{"behavior":"NON_BLOCKING"},"vertex":{"v":1}}}]})");
  // The path appears twice in the warning, once as the feature and once inside its message.
  const std::string part = "prompt[1].content[0].provider_options.google.thoughtSignatur";
  GoogleRequest gemini = *build_google_request("gemini-2.5-flash", options);
  const std::string text = warnings_text(gemini.warnings);
  // Position 0 means that the prompt's warning comes before the tool's.
  EXPECT_EQ(text.find(part + ": unknown option `" + part + "`"), 0u) << text;
  // The misspelling is close enough to a known key for the message to suggest that key.
  EXPECT_NE(text.find("thoughtSignature`?"), std::string::npos) << text;
  EXPECT_NE(text.find(" | tools[0].provider_options.google.behavior: unknown option "
                      "`tools[0].provider_options.google.behavior`"),
            std::string::npos)
      << text;
  // The count shows what stays silent: the `googleVertex`, `vertex` and `openai` keys cause no
  // warning in a Gemini request.
  EXPECT_EQ(gemini.warnings.size(), 2u) << text;
  GoogleRequest on_vertex = *build_vertex_request("gemini-2.5-flash", options);
  // The Gemini API's signature stays behind on Vertex AI, warned about before the keys.
  ASSERT_EQ(on_vertex.warnings.size(), 5u) << warnings_text(on_vertex.warnings);
  // std::get throws if the warning is of another kind, so these lines also check the kind. Entries
  // 1 and 2 are counted but not looked at.
  EXPECT_EQ(std::get<core::warning::Unsupported>(on_vertex.warnings[0]).feature, "signature");
  // Prompt parts are checked before tools here as well, so the part's `vertex` key precedes the
  // tool's.
  EXPECT_EQ(std::get<core::warning::Unsupported>(on_vertex.warnings[3]).feature,
            "prompt[1].content[0].provider_options.vertex.z");
  EXPECT_EQ(std::get<core::warning::Unsupported>(on_vertex.warnings[4]).feature,
            "tools[0].provider_options.vertex.v");
}

// One row of the tool table. Both expected JSON texts may be laid out freely, as they go through
// `compact` before the comparison.
struct ToolsCase {
  // Also becomes the test's name once its punctuation is replaced, so two rows must differ in
  // letters or digits.
  const char* name;
  const char* model;
  // Owned by the row, because tools_opts builds it at run time and a pointer into that temporary
  // would dangle. The other fields point to literals.
  std::string opts;
  const char* tools;        // nullptr: no "tools" key
  const char* tool_config;  // nullptr: no "toolConfig" key
  // Several warnings are joined by " | " in the order they arise; an empty text means that none is
  // expected.
  const char* warnings;
};

// Adds no state of its own; the rows reach the test through GetParam.
class ToolPreparation : public ::testing::TestWithParam<ToolsCase> {};

TEST_P(ToolPreparation, GivesToolsConfigAndWarnings) {
  const ToolsCase& c = GetParam();
  GoogleRequest request = *build_google_request(c.model, call_options(R"("hi")", c.opts));
  const json::Value* tools = request.body.find("tools");
  const json::Value* config = request.body.find("toolConfig");
  // A missing key is turned into the word "absent" on both sides. A key that is there
  // unexpectedly, or missing unexpectedly, then fails as a readable difference, and no null
  // pointer is followed.
  EXPECT_EQ(tools ? json::write(*tools) : "absent", c.tools ? compact(c.tools) : "absent")
      << c.name;
  EXPECT_EQ(config ? json::write(*config) : "absent",
            c.tool_config ? compact(c.tool_config) : "absent")
      << c.name;
  EXPECT_EQ(warnings_text(request.warnings), c.warnings) << c.name;
  // A Vertex call sends the same body and reports the same warnings.
  GoogleRequest on_vertex = *build_vertex_request(c.model, call_options(R"("hi")", c.opts));
  EXPECT_EQ(on_vertex.body, request.body) << c.name;
  EXPECT_EQ(warnings_text(on_vertex.warnings), c.warnings) << c.name;
}

// The rows fix how a choice becomes a mode: none gives NONE, required gives ANY, and a named tool
// gives ANY with that name in `allowedFunctionNames`, even if no tool declares it. Automatic
// choice gives VALIDATED with a strict tool, or when Gemini 3 combines both kinds. Provider tools
// alone get no `toolConfig`. On Gemini 2.5 a provider tool displaces the functions; on Gemini 3 an
// unknown provider tool leaves nothing to send.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolPreparation,
    ::testing::Values(
        ToolsCase{
            "function tools on any model, no parameters, no description", "gemini-1.5-pro",
            tools_opts({kNoParams}, R"("none")"),
            R"([{"functionDeclarations":[{"name":"ping","parameters":null,"description":""}]}])",
            R"({"functionCallingConfig":{"mode":"NONE"}})", ""},
        ToolsCase{"strict function tool, auto", "gemini-2.0-flash",
                  tools_opts({kFunction, kStrict}),
                  R"([{"functionDeclarations":[{"name":"lookup",
                      "parameters":{"required":["q"],"type":"object","properties":{"q":{"type":"string"}}},
                      "description":"Find"},{"name":"s","parameters":{"type":"object","properties":{"a":{}}},
                      "description":""}]}])",
                  R"({"functionCallingConfig":{"mode":"VALIDATED"}})", ""},
        ToolsCase{
            "strict function tool, required: a forced call is validated already",
            "gemini-2.0-flash", tools_opts({kStrict}, R"("required")"),
            R"([{"functionDeclarations":[{"name":"s","parameters":{"type":"object","properties":{"a":{}}},"description":""}]}])",
            R"({"functionCallingConfig":{"mode":"ANY"}})", ""},
        ToolsCase{
            "a named choice that no tool declares", "gemini-2.0-flash",
            tools_opts({kNoParams}, R"({"type":"tool","toolName":"other"})"),
            R"([{"functionDeclarations":[{"name":"ping","parameters":null,"description":""}]}])",
            R"({"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["other"]}})", ""},
        ToolsCase{"provider tools only: choice has no effect", "gemini-2.5-pro",
                  tools_opts({provider("google.google_search", R"({"mode":"x"})"),
                              provider("google.code_execution", R"({"ignored":1})"),
                              provider("google.code_execution"),
                              provider("google.file_search", R"({"store":"s"})"),
                              provider("google.enterprise_web_search"),
                              provider("google.google_maps"), provider("google.url_context")},
                             R"("required")"),
                  R"([{"googleSearch":{"mode":"x"}},{"codeExecution":{}},{"codeExecution":{}},
                      {"fileSearch":{"store":"s"}},{"enterpriseWebSearch":{}},{"googleMaps":{}},
                      {"urlContext":{}}])",
                  nullptr, ""},
        ToolsCase{"Gemini 1.5 refuses search", "gemini-1.5-pro",
                  tools_opts({provider("google.google_search")}), nullptr, nullptr,
                  "provider-defined tool google.google_search: Google Search requires Gemini 2.0 "
                  "or newer."},
        ToolsCase{"file search needs 2.5", "gemini-2.0-flash",
                  tools_opts({provider("google.file_search")}), nullptr, nullptr,
                  "provider-defined tool google.file_search: The file search tool is only "
                  "supported with Gemini 2.5 models and Gemini 3 models."},
        ToolsCase{
            "each Gemini 2 tool warns on 1.5", "gemini-1.5-flash",
            tools_opts({provider("google.enterprise_web_search"), provider("google.url_context"),
                        provider("google.code_execution"), provider("google.google_maps")}),
            nullptr, nullptr,
            "provider-defined tool google.enterprise_web_search: Enterprise Web Search "
            "requires Gemini 2.0 or newer. | provider-defined tool google.url_context: The "
            "URL context tool is not supported with other Gemini models than Gemini 2. | "
            "provider-defined tool google.code_execution: The code execution tool is not "
            "supported with other Gemini models than Gemini 2. | provider-defined tool "
            "google.google_maps: The Google Maps grounding tool is not supported with "
            "Gemini models other than Gemini 2 or newer."},
        ToolsCase{"Gemini 2.5 drops function tools beside provider tools", "gemini-2.5-pro",
                  tools_opts({kFunction, provider("google.url_context")}), R"([{"urlContext":{}}])",
                  nullptr, "combination of function and provider-defined tools"},
        ToolsCase{
            "unknown and mis-cased ids warn without details", "gemini-2.5-pro",
            tools_opts({provider("google.Google_Search"), provider("openai.web_search")}), nullptr,
            nullptr,
            "provider-defined tool google.Google_Search | provider-defined tool openai.web_search"},
        ToolsCase{
            "Gemini 3 combines both kinds", "gemini-3-pro-preview",
            tools_opts({kNoParams, provider("google.google_search"), kFunction}),
            R"([{"googleSearch":{}},{"functionDeclarations":[{"name":"ping","description":""},
                      {"name":"lookup","description":"Find",
                       "parameters":{"required":["q"],"type":"object","properties":{"q":{"type":"string"}}}}]}])",
            R"({"functionCallingConfig":{"mode":"VALIDATED"},"includeServerSideToolInvocations":true})",
            ""},
        ToolsCase{"Gemini 3 combined, named choice", "gemini-3-pro-preview",
                  tools_opts({kStrict, provider("google.code_execution")},
                             R"({"type":"tool","toolName":"s"})"),
                  R"([{"codeExecution":{}},{"functionDeclarations":[{"name":"s","description":"",
                      "parameters":{"type":"object","properties":{"a":{}}}}]}])",
                  R"({"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["s"]},
                      "includeServerSideToolInvocations":true})",
                  ""},
        ToolsCase{"Gemini 3 with only an unknown provider tool sends nothing",
                  "gemini-3-pro-preview", tools_opts({kFunction, provider("google.nope")}), nullptr,
                  nullptr, "provider-defined tool google.nope"}),
    [](const auto& info) {
      // GoogleTest accepts just letters, digits and underscores in a parameterised name, and the
      // names must be unique in the suite. "file search needs 2.5" becomes
      // `file_search_needs_2_5`.
      std::string name;
      // The cast is needed because std::isalnum is undefined for negative values, which a plain
      // char may have for characters outside ASCII.
      for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Calls the converter without a request around it. Its answer has two layers, a result that may
// hold an error and inside it an optional declaration, hence the double dereference where a
// declaration is expected.
TEST(GoogleTools, DeclarationOfOneToolAndFunctionCollection) {
  auto tool = [](const std::string& text) { return *core::read_tool(text); };
  // The same object is handed to the three conversions below, as the tools of one request share
  // it.
  RequestSchemas schemas;
  EXPECT_EQ(json::write(**convert_google_tool(tool(kFunction), schemas)),
            compact(R"({"name":"lookup","description":"Find","parameters":{"required":["q"],
                        "type":"object","properties":{"q":{"type":"string"}}}})"));
  // A null schema leaves the `parameters` key out, and neither `strict` nor the examples show up
  // in the declaration. The missing description is still written as an empty text.
  EXPECT_EQ(
      json::write(**convert_google_tool(
          tool(
              R"({"type":"function","name":"n","input_schema":null,"strict":true,"input_examples":[{}]})"),
          schemas)),
      R"({"name":"n","description":""})");
  // One dereference reaches the optional. A provider tool is no error here: the conversion
  // succeeds and holds no declaration.
  EXPECT_FALSE(*convert_google_tool(tool(provider("google.google_search")), schemas));

  // The provider tool stands between the two functions, so the check covers both the skipping and
  // the order of what remains.
  std::vector<core::Tool> mixed{tool(kFunction), tool(provider("google.url_context")),
                                tool(kStrict)};
  std::vector<core::FunctionTool> functions = collect_function_tools(mixed);
  // Fatal, since the next lines index into the vector.
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions[0].name, "lookup");
  EXPECT_EQ(functions[1].name, "s");
  // The collected tools are copies: renaming one must leave the caller's list as it was.
  functions[0].name = "changed";
  EXPECT_EQ(std::get<core::FunctionTool>(mixed[0]).name, "lookup");
}

}  // namespace
}  // namespace qelvo::providers::google
