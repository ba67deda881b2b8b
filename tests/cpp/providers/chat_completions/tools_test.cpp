// Tools, tool choice and response formats as they reach the request body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/openai_request_fixture.hpp"

namespace qelvo::providers::chat_completions {
namespace {

using openai::testing::build;
using openai::testing::call_options;
using openai::testing::profile_of;

// The JSON text of a string, quotes included, because run() hands it to call_options() as JSON. It
// reaches the body as the user message whose content is Hi in kPrefix.
constexpr std::string_view kHi = R"("Hi")";
// The start of every expected body, left without its closing brace so that run() can append a
// case's `rest` and then close the object. The one-letter model sits at offset 10, which run()
// relies on when it puts in another model, so text added before it would break that replacement.
constexpr std::string_view kPrefix = R"({"model":"m","messages":[{"role":"user","content":"Hi"}])";

constexpr const char* kLookup =
    R"({"type":"function","name":"lookup","input_schema":{"type":"object"}})";
// The provider form of a tool. It has an id and args instead of a schema, so it cannot be written
// as a function entry in the body.
constexpr const char* kSearch =
    R"({"type":"provider","id":"groq.browser_search","name":"browser_search","args":{}})";

// Cases are filled in by position, so the order of these fields matters to every table below.
// `opts` owns its text because tools() and format() return temporaries; the other fields point at
// strings that outlive the run.
struct Case {
  const char* name;
  std::string opts;
  const char* provider;
  const char* model;
  // Starts with its own comma, or is empty when the options should add nothing to the body. The
  // final brace is not part of it, since run() adds that.
  const char* rest;  // what follows "messages" in the body
  // The whole warning text, compared for equality. Empty means that no warning may be raised, and
  // two warnings are joined by " | ", as in the Shapes case with two groq options.
  const char* warnings;
};

// Each case is built with its provider's profile, changed by `adjust` when given.
void run(const std::vector<Case>& cases, void (*adjust)(ProviderProfile&) = nullptr) {
  for (const Case& c : cases) {
    // All cases fail on the same two expectations, so the trace is what tells which one it was.
    SCOPED_TRACE(c.name);
    // A copy made anew for each case, so what `adjust` changes does not carry over to the next
    // one.
    ProviderProfile profile = profile_of(c.provider);
    if (adjust != nullptr) adjust(profile);
    const auto built = build(c.model, call_options(kHi, c.opts), false, profile);
    std::string expected(kPrefix);
    // Replaces the single m at offset 10, just past {"model":" in the prefix; with llama-3 the
    // text then starts {"model":"llama-3","messages". The string_view makes this a comparison of
    // text rather than of pointers.
    if (std::string_view(c.model) != "m") expected.replace(10, 1, c.model);
    // The body is compared as text, so the order of members and the absence of spaces are part of
    // what is tested.
    EXPECT_EQ(built.body, expected + c.rest + "}");
    EXPECT_EQ(built.warnings, c.warnings);
  }
}

// Joins raw JSON into the options object: no tools give {"tools":[]}. `choice` is JSON too, so a
// plain word needs its own quotes, as in "\"none\"". When it is null the member is left out, which
// is how the cases reach the default of auto.
std::string tools(std::initializer_list<const char*> list, const char* choice = nullptr) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const char* tool : list) {
    if (!first) out += ",";
    out += tool;
    first = false;
  }
  out += "]";
  if (choice) out += std::string(R"(,"tool_choice":)") + choice;
  return out + "}";
}

// A tool choice is sent only if at least one tool is: with no list, an empty list or a list whose
// only tool was left out, even "required" disappears. Schemas of true and null pass through as
// they are, and an empty description is still sent.
TEST(ChatTools, OpenAIForm) {
  run({
      {"one tool, choice defaults to auto", tools({kLookup}), "openai", "m",
       R"(,"tools":[{"type":"function","function":{"name":"lookup","parameters":{"type":"object"}}}],)"
       R"("tool_choice":"auto")",
       ""},
      {"description and strict follow the schema; examples are warned about, options not sent",
       tools({R"({"type":"function","name":"f","description":"D","input_schema":true,
          "strict":false,"input_examples":[{"a":1}],"provider_options":{"openai":{}}})",
              R"({"type":"function","name":"g","description":"","input_schema":null})"},
             "\"none\""),
       "openai", "m",
       R"(,"tools":[{"type":"function","function":{"name":"f","parameters":true,"description":"D",)"
       R"("strict":false}},{"type":"function","function":{"name":"g","parameters":null,)"
       R"("description":""}}],"tool_choice":"none")",
       "input_examples: openai has no field for a tool's input examples; those of tool `f` are "
       "not sent"},
      {"a named choice is sent unchecked", tools({kLookup}, R"({"type":"tool","toolName":"nope"})"),
       "openai", "m",
       R"(,"tools":[{"type":"function","function":{"name":"lookup","parameters":{"type":"object"}}}],)"
       R"("tool_choice":{"type":"function","function":{"name":"nope"}})",
       ""},
      {"no tools: no choice either", R"({"tool_choice":"required"})", "openai", "m", "", ""},
      {"empty tool list", tools({}, "\"required\""), "openai", "m", "", ""},
      {"provider-defined tools are left out with a warning", tools({kSearch}), "openai", "m", "",
       "provider-defined tool groq.browser_search"},
  });
}

TEST(ChatTools, GroqForm) {
  // Ends with the model's name, so it fits only cases that run on llama-3.
  const char* search_warning =
      "provider-defined tool groq.browser_search: Browser search is only supported on the "
      "following models: openai/gpt-oss-20b, openai/gpt-oss-120b. Current model: llama-3";
  run({
      {"function tools precede browser search", tools({kSearch, kLookup}, "\"required\""), "groq",
       "openai/gpt-oss-20b",
       R"(,"tools":[{"type":"function","function":{"name":"lookup","parameters":{"type":"object"}}},)"
       R"({"type":"browser_search"}],"tool_choice":"required")",
       ""},
      {"browser search on another model", tools({kLookup, kSearch}), "groq", "llama-3",
       R"(,"tools":[{"type":"function","function":{"name":"lookup","parameters":{"type":"object"}}}],)"
       R"("tool_choice":"auto")",
       search_warning},
      {"nothing left to send keeps the warning", tools({kSearch}, "\"required\""), "groq",
       "llama-3", "", search_warning},
      {"other provider tools",
       tools({R"({"type":"provider","id":"groq.code","name":"c","args":1})"}), "groq",
       "openai/gpt-oss-20b", "", "provider-defined tool groq.code"},
  });
}

TEST(ChatTools, EndpointWithoutTools) {
  // The missing support is reported once for the whole list: browser search on openai gives this
  // warning and not the one for provider-defined tools seen in OpenAIForm.
  run(
      {
          {"tools of any kind raise the warning", tools({kSearch}, "\"required\""), "openai", "m",
           "", "tools: tools are not supported by this provider"},
          {"groq too", tools({kLookup}), "groq", "m", "",
           "tools: tools are not supported by this provider"},
          {"an empty list raises nothing", tools({}), "openai", "m", "", ""},
      },
      [](ProviderProfile& profile) { profile.supports_tools = false; });
}

// `value` is raw JSON, either a quoted "Text" or an object keyed by "Json". With only groq options
// G the result ends in "provider_options":{"groq":G}}, and with neither set the member is left
// out.
std::string format(const char* value, const char* openai_options = nullptr,
                   const char* groq_options = nullptr) {
  std::string out = std::string(R"({"response_format":)") + value;
  if (openai_options || groq_options) {
    out += R"(,"provider_options":{)";
    if (openai_options) out += std::string(R"("openai":)") + openai_options;
    if (openai_options && groq_options) out += ",";
    if (groq_options) out += std::string(R"("groq":)") + groq_options;
    out += "}";
  }
  return out + "}";
}

TEST(ChatResponseFormat, Shapes) {
  constexpr const char* schema = R"({"Json":{"schema":{"type":"object"}}})";
  // Expected only where a schema is lost. The last case also falls back to json_object with
  // structured outputs off, but it had no schema to drop and so raises nothing.
  const char* schema_warning =
      "responseFormat: JSON response format schema is only supported with structuredOutputs";
  run({
      {"text sends nothing", format(R"("Text")"), "openai", "m", "", ""},
      {"schema without a name", format(schema), "openai", "m",
       R"(,"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},)"
       R"("name":"response","strict":true}})",
       ""},
      {"name and description", format(R"({"Json":{"schema":{},"name":"n","description":"d"}})"),
       "openai", "m",
       R"(,"response_format":{"type":"json_schema","json_schema":{"schema":{},"name":"n",)"
       R"("description":"d","strict":true}})",
       ""},
      {"no schema", format(R"({"Json":{"name":"n"}})"), "openai", "m",
       R"(,"response_format":{"type":"json_object"})", ""},
      {"groq options mean nothing elsewhere, with a word",
       format(schema, R"({"structuredOutputs":false,"strictJsonSchema":false})"), "openai", "m",
       R"(,"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},)"
       R"("name":"response","strict":true}})",
       "structuredOutputs: structuredOutputs is sent only to the endpoints that take it, and this "
       "one does not | strictJsonSchema: strictJsonSchema is sent only to the endpoints that take "
       "it, and this one does not"},
      {"groq without structured outputs", format(schema, nullptr, R"({"structuredOutputs":false})"),
       "groq", "m", R"(,"response_format":{"type":"json_object"})", schema_warning},
      {"groq reads the openai options as fallback",
       format(schema, R"({"strictJsonSchema":false})", R"({"structuredOutputs":true})"), "groq",
       "m",
       R"(,"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object"},)"
       R"("name":"response","strict":false}})",
       ""},
      {"groq without a schema", format(R"({"Json":{}})", nullptr, R"({"structuredOutputs":false})"),
       "groq", "m", R"(,"response_format":{"type":"json_object"})", ""},
  });
}

TEST(ChatResponseFormat, EndpointWithoutResponseFormat) {
  run(
      {
          {"json is dropped with a warning", format(R"({"Json":{"schema":{}}})"), "openai", "m", "",
           "responseFormat: response_format is not supported by this provider"},
          {"text raises nothing", format(R"("Text")"), "openai", "m", "", ""},
      },
      [](ProviderProfile& profile) { profile.supports_response_format = false; });
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
