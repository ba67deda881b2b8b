// The input of a tool call whose arguments arrive as text: parsed when they are JSON, {} when
// there are none, and the text itself when it is no JSON, so that nothing the model wrote is lost.
// Sent to an API that takes only an object, any other input goes inside one, warned about.

#include "provider_utils/adapter/tool_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::adapter {
namespace {

TEST(ToolInput, ArgumentsTextToTheCallsInput) {
  struct Case {
    std::string arguments;
    std::string input;  // as JSON text
  };
  const Case cases[] = {
      {"", "{}"},
      {R"({"q":"x","n":[1,2]})", R"({"q":"x","n":[1,2]})"},
      {R"(  {"q":1}  )", R"({"q":1})"},
      {"[1]", "[1]"},
      {"42", "42"},
      {"null", "null"},
      {R"({"q":)", R"("{\"q\":")"},  // cut off: kept as text
      {R"({"q":1} {"r":2})", R"("{\"q\":1} {\"r\":2}")"},
      {"not json", R"("not json")"},
      {" ", R"(" ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(json::write(tool_input_from_arguments(c.arguments)), c.input);
  }
}

TEST(ToolInput, AnInputThatIsNoObjectGoesInOneWithAWarning) {
  struct Case {
    std::string input;
    std::string sent;
  };
  const Case cases[] = {
      {R"({"q":1})", R"({"q":1})"},
      {"{}", "{}"},
      {R"("{\"q\":")", R"({"rawInvalidInput":"{\"q\":"})"},
      {"[1]", R"({"rawInvalidInput":[1]})"},
      {"42", R"({"rawInvalidInput":42})"},
      {"null", R"({"rawInvalidInput":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    core::ContentPart::ToolCall call{"c1", "f", *json::parse(c.input), std::nullopt, std::nullopt};
    std::vector<core::Warning> warnings;
    EXPECT_EQ(json::write(object_tool_input("Gemini", call, 3, warnings)), c.sent);
    EXPECT_EQ(qelvo::testing::warnings_text(warnings),
              c.input == c.sent
                  ? ""
                  : "compatibility tool_call: Gemini takes a tool call's input as a JSON object "
                    "only: the input of call `c1` in the assistant message at "
                    "prompt index 3 is no JSON object, and is sent as "
                    "{\"rawInvalidInput\": <the input>}");
  }
}

}  // namespace
}  // namespace qelvo::adapter
