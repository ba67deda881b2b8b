// The input of a tool call whose arguments arrive as text: parsed when they are JSON, {} when
// there are none, and the text itself when it is no JSON, so that nothing the model wrote is lost.

#include "provider_utils/adapter/tool_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"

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

}  // namespace
}  // namespace qelvo::adapter
