/*
 * Checks the readers and writers of tools, tool choices and response formats by round trip. Each
 * parameterised suite hands its cases to check_case together with a reader and a writer. Valid
 * input has to come out in the expected compact form, and that form has to read back as an equal
 * record; refused input has to give the expected message and a position. Repeated keys inside
 * provider options, and refusals whose wording is not pinned, have tests of their own.
 */
#include "core/types/tool.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

// One reading case: the JSON text, and either the compact form it is written back as or the
// failure message (without its position).
struct Case {
  std::string input;
  // Left empty in a failure case, where it is not looked at.
  std::string written;
  // Empty for input that must be accepted: check_case picks its branch by this field, so a case
  // that omits it is expected to read.
  std::string error;
};

// T stands in no parameter and so cannot be deduced; the caller has to name it. The function
// returns void because the ASSERT macros leave it by a plain return.
template <class T, class Read, class Write>
void check_case(const Case& c, Read read, Write write) {
  SCOPED_TRACE(c.input);
  json::Expected<T> got = read(c.input);
  if (!c.error.empty()) {
    // The streamed text is evaluated only when the assertion fails, which is when got does hold a
    // value, so *got is not touched for an error.
    ASSERT_FALSE(got.has_value()) << json::write(write(*got));
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_TRUE(got.error().position.has_value());
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  const std::string written = json::write(write(*got));
  EXPECT_EQ(written, c.written);
  // The written form reads back as the same record.
  json::Expected<T> again = read(written);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // The input may differ from the written text in key order or by unknown keys, so the two records
  // are compared and not the texts.
  EXPECT_EQ(*again, *got);
}

class ToolReading : public ::testing::TestWithParam<Case> {};

TEST_P(ToolReading, ReadsAndWritesBack) {
  check_case<Tool>(GetParam(), read_tool, tool_to_value);
}

// When several fields are missing, the first in declaration order is named: {"type":"provider"}
// lacks id, name and args and is refused for id. A repeated key is refused even if its value is
// the same. In the array form null holds the place of an absent optional, as for description in
// ["function","f",null,{"type":"object"}], and the optional fields at the end may be left off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolReading,
    ::testing::Values(
        Case{R"({"type":"function","name":"f","input_schema":{"type":"object"}})",
             R"({"type":"function","name":"f","input_schema":{"type":"object"}})"},
        // The tag may stand anywhere.
        Case{R"({"name":"f","input_schema":{},"type":"function"})",
             R"({"type":"function","name":"f","input_schema":{}})"},
        // Every optional field, given out of order, comes back in declaration order.
        Case{R"({"input_examples":[{"a":1}],"provider_options":{"anthropic":{"x":1}},)"
             R"("strict":true,"description":"d","input_schema":{},"name":"f","type":"function"})",
             R"({"type":"function","name":"f","description":"d","input_schema":{},"strict":true,)"
             R"("provider_options":{"anthropic":{"x":1}},"input_examples":[{"a":1}]})"},
        // A null schema is a value; a null optional is absent; unknown keys are skipped.
        Case{R"({"type":"function","name":"f","input_schema":null,"strict":null,"args":1})",
             R"({"type":"function","name":"f","input_schema":null})"},
        Case{R"({"type":"function","name":"f"})", "", "missing field `input_schema`"},
        Case{R"({"type":"function"})", "", "missing field `name`"},
        // The chat-completions shape: "function" is an unknown key.
        Case{R"({"type":"function","function":{"name":"f","parameters":{}}})", "",
             "missing field `name`"},
        Case{R"({"type":"function","name":"f","input_schema":{},"strict":"yes"})", "",
             R"(invalid type: string "yes", expected a boolean)"},
        Case{R"({"type":"function","name":"f","name":"g","input_schema":{}})", "",
             "duplicate field `name`"},
        Case{R"({"type":"function","type":"function","name":"f","input_schema":{}})", "",
             "duplicate field `type`"},
        Case{R"({"type":"Function","name":"f","input_schema":{}})", "",
             "unknown variant `Function`, expected `function` or `provider`"},
        Case{R"({"name":"f","input_schema":{}})", "", "missing field `type`"},
        Case{R"({"type":"provider","id":"anthropic.code_execution_20250825",)"
             R"("name":"code_execution","args":{}})",
             R"({"type":"provider","id":"anthropic.code_execution_20250825",)"
             R"("name":"code_execution","args":{}})"},
        Case{R"({"type":"provider","id":"p.t","name":"t","args":null})",
             R"({"type":"provider","id":"p.t","name":"t","args":null})"},
        Case{R"({"type":"provider","id":"p.t","name":"t"})", "", "missing field `args`"},
        Case{R"({"type":"provider"})", "", "missing field `id`"},
        // The array form: the tag first, then the fields in declaration order.
        Case{R"(["function","f",null,{"type":"object"}])",
             R"({"type":"function","name":"f","input_schema":{"type":"object"}})"},
        Case{R"(["provider","p.t","t",[1]])",
             R"({"type":"provider","id":"p.t","name":"t","args":[1]})"}));

TEST(ToolReading, ProviderOptionsKeepEveryProviderAndTheLaterOfARepeatedKey) {
  auto tool = read_tool(R"({"type":"function","name":"f","input_schema":{},)"
                        R"("provider_options":{"openai":{"a":1},"anthropic":2,"openai":{"b":2}}})");
  ASSERT_TRUE(tool.has_value()) << tool.error().to_string();
  json::Value written = tool_to_value(*tool);
  const json::Value* options = written.find("provider_options");
  ASSERT_NE(options, nullptr);
  // Three entries were given but two remain. The later openai value replaces the earlier one as a
  // whole: the result is {"b":2}, without the "a" a merge would have kept.
  ASSERT_EQ(options->as_object().size(), 2u);
  EXPECT_EQ(json::write(*options->find("openai")), R"({"b":2})");
  EXPECT_EQ(json::write(*options->find("anthropic")), "2");
}

class ToolChoiceReading : public ::testing::TestWithParam<Case> {};

TEST_P(ToolChoiceReading, ReadsAndWritesBack) {
  check_case<ToolChoice>(GetParam(), read_tool_choice, tool_choice_to_value);
}

// The text for input that fits neither the string nor the object form. An object without a type,
// or with the type given twice, gets it too.
constexpr const char* kFallback = "data did not match any variant of untagged enum Repr";

// A string or an object with one string type is refused with a message of its own that fits the
// mistake. A null toolName counts as missing, and tool_name is just an unknown key. Unlike a tool,
// a tool choice has no array form, so ["tool","f"] gets the fallback text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolChoiceReading,
    ::testing::Values(
        Case{R"("auto")", R"("auto")"}, Case{R"("none")", R"("none")"},
        Case{R"("required")", R"("required")"},
        Case{R"({"type":"tool","toolName":"f","description":"x"})",
             R"({"type":"tool","toolName":"f"})"},
        Case{
            R"("Auto")", "",
            R"(unknown toolChoice 'Auto' (expected auto/none/required or {type:"tool",toolName}))"},
        Case{R"({"type":"tool"})", "", R"(toolChoice {type:"tool"} requires a toolName field)"},
        Case{R"({"type":"tool","toolName":null})", "",
             R"(toolChoice {type:"tool"} requires a toolName field)"},
        Case{R"({"type":"tool","tool_name":"x"})", "",
             R"(toolChoice {type:"tool"} requires a toolName field)"},
        Case{R"({"type":"auto"})", "", R"(unknown toolChoice type 'auto' (expected "tool"))"},
        Case{R"({"type":"function","function":{"name":"f"}})", "",
             R"(unknown toolChoice type 'function' (expected "tool"))"},
        Case{"1", "", kFallback}, Case{"true", "", kFallback}, Case{"[]", "", kFallback},
        Case{R"(["tool","f"])", "", kFallback}, Case{R"({"toolName":"x"})", "", kFallback},
        // A tag of another type is refused as such, not as a value that fits neither form.
        Case{R"({"type":1,"toolName":"x"})", "", "invalid type: integer `1`, expected a string"},
        Case{R"({"type":"tool","type":"tool","toolName":"x"})", "", kFallback}));

class ResponseFormatReading : public ::testing::TestWithParam<Case> {};

TEST_P(ResponseFormatReading, ReadsAndWritesBack) {
  check_case<ResponseFormat>(GetParam(), read_response_format, response_format_to_value);
}

// A Json format with nothing set. Its three fields are written as null and not left out, so an
// empty body and one with a null schema end in the same text.
constexpr const char* kNoJson = R"({"Json":{"schema":null,"name":null,"description":null}})";

// Text may come as a bare word or as {"Text":null} and is written as the bare word. Json needs a
// body, so the bare word "Json" is refused with another message than the unknown name "json". In
// the array form the fields stand in the order schema, name, description.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseFormatReading,
    ::testing::Values(Case{R"("Text")", R"("Text")"}, Case{R"({"Text":null})", R"("Text")"},
                      Case{R"({"Json":{}})", kNoJson},
                      Case{R"({"Json":{"schema":null,"other":1}})", kNoJson},
                      Case{R"({"Json":{"schema":{"type":"object"},"name":"n","description":"d"}})",
                           R"({"Json":{"schema":{"type":"object"},"name":"n","description":"d"}})"},
                      Case{R"({"Json":[{"a":1},"n",null]})",
                           R"({"Json":{"schema":{"a":1},"name":"n","description":null}})"},
                      Case{R"("text")", "", "unknown variant `text`, expected `Text` or `Json`"},
                      Case{R"("json")", "", "unknown variant `json`, expected `Text` or `Json`"},
                      Case{R"("Json")", "",
                           "invalid type: unit variant, expected struct variant"}));

TEST(ResponseFormatReading, RefusesWhatIsNoSingleVariant) {
  // Only the refusal is checked, not its wording. The object has to hold exactly one variant, Text
  // takes nothing but null, and the array form of Json needs all three places: [{"a":1},"n"] is
  // refused, while the same list with a null at the end is accepted above.
  for (const char* text : {R"({"Json":{},"Text":null})", R"({"Text":1})", "1", "true", "[]",
                           R"({"Json":[{"a":1},"n"]})", R"({"Json":{"name":"a","name":"b"}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_response_format(text).has_value());
  }
}

}  // namespace
}  // namespace qelvo::core
