// Which message of a body Claude with thinking on refuses: only the final assistant message, and
// only when it calls tools without starting with thinking.

#include "provider_utils/adapter/thinking_turn.hpp"

#include <gtest/gtest.h>

#include "testing/json_text.hpp"

namespace qelvo::adapter {
namespace {

bool is_type(const json::Value& block, std::string_view type) {
  const json::Value* given = block.find("type");
  return given && given->is_string() && given->as_string() == type;
}

constexpr TurnBlockForm kForm{
    [](const json::Value& b) { return is_type(b, "thinking") || is_type(b, "redacted_thinking"); },
    [](const json::Value& b) { return is_type(b, "tool_use"); }};

TEST(UnthoughtToolTurn, OnlyTheFinalAssistantMessageCallingToolsWithoutThinkingFirst) {
  constexpr std::string_view kUser = R"({"role":"user","content":[{"type":"text"}]})";
  constexpr std::string_view kUnthought =
      R"({"role":"assistant","content":[{"type":"text"},{"type":"tool_use"}]})";
  struct Case {
    std::string messages;
    std::optional<std::size_t> refused;
  };
  const Case cases[] = {
      {"[]", std::nullopt},
      {"[" + std::string(kUser) + "]", std::nullopt},
      {"[" + std::string(kUser) + "," + std::string(kUnthought) + "," + std::string(kUser) + "]",
       1},
      {R"([{"role":"assistant","content":[{"type":"tool_use"}]},{"role":"system","content":[]}])",
       0},
      // Its thinking first, signed or redacted, or no call of a tool: taken.
      {R"([{"role":"assistant","content":[{"type":"thinking"},{"type":"tool_use"}]}])",
       std::nullopt},
      {R"([{"role":"assistant","content":[{"type":"redacted_thinking"},{"type":"tool_use"}]}])",
       std::nullopt},
      {R"([{"role":"assistant","content":[{"type":"text"},{"type":"thinking"}]}])", std::nullopt},
      // An earlier turn is not looked at, whatever it holds.
      {"[" + std::string(kUnthought) + "," + std::string(kUser) +
           R"(,{"role":"assistant","content":[{"type":"text"}]}])",
       std::nullopt},
      {"[" + std::string(kUnthought) + "," + std::string(kUser) +
           R"(,{"role":"assistant","content":[{"type":"thinking"},{"type":"tool_use"}]}])",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages);
    const json::Value messages = qelvo::testing::parse(c.messages);
    EXPECT_EQ(unthought_tool_turn(messages.as_array(), kForm), c.refused);
  }
}

}  // namespace
}  // namespace qelvo::adapter
