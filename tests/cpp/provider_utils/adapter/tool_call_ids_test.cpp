// A prompt's tool call ids in a provider's form: what fits a rule, a prompt whose ids all fit left
// uncopied, a server tool's ids as its maker gave them. The mapped forms themselves are tested
// through the module against each provider's mock (tests/python/test_moved_tool_call_ids.py).

#include "provider_utils/adapter/tool_call_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvo::adapter {
namespace {

namespace cp = core::content_part;
using Prompt = std::vector<core::LanguageModelPromptMessage>;

constexpr ToolCallIdRule kNine{"", 9, 9};

cp::ToolCall call(std::string id, bool server = false) {
  cp::ToolCall out;
  out.tool_call_id = std::move(id);
  out.tool_name = "weather";
  if (server) out.provider_executed = true;
  return out;
}

cp::ToolResult result(std::string id, bool server = false) {
  cp::ToolResult out;
  out.tool_call_id = std::move(id);
  if (server) out.provider_executed = true;
  return out;
}

// One assistant turn of the calls, then a tool turn of their results.
Prompt loop(const std::vector<std::string>& ids, bool server = false) {
  core::LanguageModelPromptMessage turn{core::MessageRole::Assistant, {}, std::nullopt};
  core::LanguageModelPromptMessage tool{core::MessageRole::Tool, {}, std::nullopt};
  for (const std::string& id : ids) {
    turn.content.emplace_back(call(id, server));
    tool.content.emplace_back(result(id, server));
  }
  return {turn, tool};
}

std::vector<std::string> result_ids(const Prompt& prompt) {
  std::vector<std::string> out;
  for (const core::ContentPart& part : prompt[1].content)
    out.push_back(std::get<cp::ToolResult>(part).tool_call_id);
  return out;
}

TEST(ToolCallIdRule, LengthAndCharacters) {
  constexpr ToolCallIdRule dashes{"_-", 1, 64};
  EXPECT_TRUE(tool_call_id_fits("toolu_01A-b", dashes));
  EXPECT_FALSE(tool_call_id_fits("", dashes));
  EXPECT_FALSE(tool_call_id_fits(std::string(65, 'a'), dashes));
  EXPECT_TRUE(tool_call_id_fits(std::string(64, 'a'), dashes));
  EXPECT_FALSE(tool_call_id_fits("functions.weather:0", dashes));
  EXPECT_FALSE(tool_call_id_fits("caf\xc3\xa9", dashes));
  EXPECT_TRUE(tool_call_id_fits("abcDEF123", kNine));
  EXPECT_FALSE(tool_call_id_fits("abc_EF123", kNine));
  EXPECT_FALSE(tool_call_id_fits("abcDEF12", kNine));
}

TEST(ConformedPrompt, AnIdThatFitsIsSentAsItIsWithoutACopy) {
  const Prompt prompt = loop({"abcDEF123", "Z00000009"});
  const ConformedPrompt conformed(prompt, kNine);
  EXPECT_EQ(&conformed.messages(), &prompt);
}

TEST(ConformedPrompt, AServerToolsIdsGoBackAsTheirMakerGaveThem) {
  const Prompt prompt = loop({"srvtoolu_01"}, true);
  EXPECT_EQ(&ConformedPrompt(prompt, kNine).messages(), &prompt);
  // A result not marked as the server's still answers the server's call.
  Prompt mixed = loop({"srvtoolu_01"}, true);
  std::get<cp::ToolResult>(mixed[1].content[0]).provider_executed.reset();
  EXPECT_EQ(result_ids(ConformedPrompt(mixed, kNine).messages())[0], "srvtoolu_01");
}

}  // namespace
}  // namespace qelvo::adapter
