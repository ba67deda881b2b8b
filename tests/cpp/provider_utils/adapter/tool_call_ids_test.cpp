// A prompt's tool call ids as they are sent: what fits a rule, a prompt whose ids are all sent as
// given left alone, every call of the request with an id of its own and each result with its
// call's, a server tool's ids as its maker gave them, and the work linear in the prompt. The
// drawn forms themselves are tested through the module against each provider's mock
// (tests/python/test_moved_tool_call_ids.py).

#include "provider_utils/adapter/tool_call_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "testing/best_time.hpp"

namespace qelvo::adapter {
namespace {

namespace cp = core::content_part;
using Prompt = std::vector<core::LanguageModelPromptMessage>;

constexpr ToolCallIdRule kNine{"", 9, 9};
constexpr ToolCallIdRule kClaude{"_-", 1, 64};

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

core::LanguageModelPromptMessage message(core::MessageRole role,
                                         std::vector<core::ContentPart> parts) {
  return {role, std::move(parts), std::nullopt};
}

// One assistant turn of the calls, then a tool turn of their results.
Prompt loop(const std::vector<std::string>& ids, bool server = false) {
  core::LanguageModelPromptMessage turn = message(core::MessageRole::Assistant, {});
  core::LanguageModelPromptMessage tool = message(core::MessageRole::Tool, {});
  for (const std::string& id : ids) {
    turn.content.emplace_back(call(id, server));
    tool.content.emplace_back(result(id, server));
  }
  return {turn, tool};
}

Prompt joined(Prompt a, const Prompt& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every call and result id in the prompt's order, each marked "c:" or "r:".
std::vector<std::string> sent(const Prompt& prompt, const ToolCallIdRule& rule) {
  const ToolCallIdForms forms(prompt, rule);
  Prompt copy = prompt;
  forms.rewrite(copy);
  std::vector<std::string> out;
  for (const core::LanguageModelPromptMessage& m : copy)
    for (const core::ContentPart& part : m.content) {
      if (const auto* c = std::get_if<cp::ToolCall>(&part)) out.push_back("c:" + c->tool_call_id);
      if (const auto* r = std::get_if<cp::ToolResult>(&part)) out.push_back("r:" + r->tool_call_id);
    }
  return out;
}

TEST(ToolCallIdRule, LengthAndCharacters) {
  EXPECT_TRUE(tool_call_id_fits("toolu_01A-b", kClaude));
  EXPECT_FALSE(tool_call_id_fits("", kClaude));
  EXPECT_FALSE(tool_call_id_fits(std::string(65, 'a'), kClaude));
  EXPECT_TRUE(tool_call_id_fits(std::string(64, 'a'), kClaude));
  EXPECT_FALSE(tool_call_id_fits("functions.weather:0", kClaude));
  EXPECT_FALSE(tool_call_id_fits("caf\xc3\xa9", kClaude));
  EXPECT_TRUE(tool_call_id_fits("abcDEF123", kNine));
  EXPECT_FALSE(tool_call_id_fits("abc_EF123", kNine));
  EXPECT_FALSE(tool_call_id_fits("abcDEF12", kNine));
  EXPECT_TRUE(tool_call_id_fits("", kAnyToolCallId));
  EXPECT_TRUE(tool_call_id_fits("functions.weather:0 \xc3\xa9", kAnyToolCallId));
}

TEST(ToolCallIdForms, AHistoryWhoseIdsAreSentAsGivenIsLeftAlone) {
  EXPECT_FALSE(ToolCallIdForms(loop({"abcDEF123", "Z00000009"}), kNine).rewrites());
  EXPECT_FALSE(ToolCallIdForms(joined(loop({"a"}), loop({"b"})), kAnyToolCallId).rewrites());
  // A result answering a call again (a retried tool) is no second call.
  Prompt again = loop({"a"});
  again.push_back(message(core::MessageRole::Tool, {result("a")}));
  EXPECT_FALSE(ToolCallIdForms(again, kAnyToolCallId).rewrites());
}

// The pairing of calls and results over a history, by the caller's ids: which sent ids are
// equal. Each case's letters name the sent ids in order of their first place.
TEST(ToolCallIdForms, EveryCallHasAnIdOfItsOwnAndEachResultItsCalls) {
  const auto shape = [](const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const std::string& marked : ids) {
      const std::string id = marked.substr(2);
      auto at = std::find(seen.begin(), seen.end(), id);
      if (at == seen.end()) at = seen.insert(seen.end(), id);
      out.push_back(marked.substr(0, 2) + char('A' + (at - seen.begin())));
    }
    return out;
  };
  using V = std::vector<std::string>;
  const auto tool = [](std::vector<core::ContentPart> parts) {
    return message(core::MessageRole::Tool, std::move(parts));
  };
  const auto turn = [](std::vector<core::ContentPart> parts) {
    return message(core::MessageRole::Assistant, std::move(parts));
  };
  struct Case {
    const char* name;
    Prompt prompt;
    V shape;
  };
  const Case cases[] = {
      {"two turns numbered alike", joined(loop({"call-0"}), loop({"call-0"})),
       V{"c:A", "r:A", "c:B", "r:B"}},
      {"two parallel calls alike, answered in order", loop({"x", "x"}),
       V{"c:A", "c:B", "r:A", "r:B"}},
      {"a further result answers the last call",
       Prompt{turn({call("x"), call("x")}), tool({result("x"), result("x"), result("x")})},
       V{"c:A", "c:B", "r:A", "r:B", "r:B"}},
      {"a result in its call's own message",
       Prompt{turn({call("x"), result("x")}), turn({call("x")}), tool({result("x")})},
       V{"c:A", "r:A", "c:B", "r:B"}},
      {"a result before any call goes as the first call",
       Prompt{tool({result("x")}), turn({call("x")}), tool({result("x")})}, V{"r:A", "c:A", "r:A"}},
      {"three turns, one id", joined(joined(loop({""}), loop({""})), loop({""})),
       V{"c:A", "r:A", "c:B", "r:B", "c:C", "r:C"}},
  };
  for (const Case& c : cases)
    for (const ToolCallIdRule* rule : {&kAnyToolCallId, &kClaude, &kNine}) {
      const std::vector<std::string> ids = sent(c.prompt, *rule);
      EXPECT_EQ(shape(ids), c.shape) << c.name;
      for (const std::string& id : ids)
        EXPECT_TRUE(tool_call_id_fits(id.substr(2), *rule)) << c.name << " " << id;
      // The first call of an id that fits keeps it.
      if (const auto* first = std::get_if<cp::ToolCall>(&c.prompt[0].content[0]);
          first != nullptr && tool_call_id_fits(first->tool_call_id, *rule)) {
        EXPECT_EQ(ids[0].substr(2), first->tool_call_id) << c.name;
      }
      EXPECT_EQ(sent(c.prompt, *rule), ids) << c.name << ": the same history, the same body";
    }
}

TEST(ToolCallIdForms, ADrawnFormTakesNoIdSentAsGivenNorAnotherForm) {
  // The second call's drawn form is sent as given by a later turn: drawn again.
  const std::vector<std::string> first = sent(joined(loop({"x"}), loop({"x"})), kAnyToolCallId);
  const std::string drawn = first[2].substr(2);
  const Prompt prompt = joined(joined(loop({"x"}), loop({"x"})), loop({drawn}));
  const std::vector<std::string> ids = sent(prompt, kAnyToolCallId);
  EXPECT_EQ(ids[4], "c:" + drawn);
  const std::set<std::string> calls{ids[0], ids[2], ids[4]};
  EXPECT_EQ(calls.size(), 3u);
}

TEST(ToolCallIdForms, AServerToolsIdsGoBackAsTheirMakerGaveThem) {
  const Prompt prompt = loop({"srvtoolu_01"}, true);
  EXPECT_FALSE(ToolCallIdForms(prompt, kNine).rewrites());
  // A result not marked as the server's still answers the server's call.
  Prompt mixed = loop({"srvtoolu_01"}, true);
  std::get<cp::ToolResult>(mixed[1].content[0]).provider_executed.reset();
  EXPECT_EQ(sent(mixed, kNine)[1], "r:srvtoolu_01");
  // A call of the caller's own with the server's id is another call: its id is drawn.
  const std::vector<std::string> ids = sent(joined(mixed, loop({"srvtoolu_01"})), kClaude);
  EXPECT_EQ(ids[0], "c:srvtoolu_01");
  EXPECT_NE(ids[2], "c:srvtoolu_01");
  EXPECT_EQ(ids[3], "r:" + ids[2].substr(2));
}

TEST(ToolCallIdForms, AWarningNamesTheCallersIds) {
  const ToolCallIdForms forms(joined(loop({"x"}), loop({"x"})), kAnyToolCallId);
  Prompt copy = joined(loop({"x"}), loop({"x"}));
  forms.rewrite(copy);
  const std::string drawn = std::get<cp::ToolCall>(copy[2].content[0]).tool_call_id;
  std::vector<core::Warning> warnings{
      core::Warning::other("call `" + drawn + "` and `x`, then ``" + drawn + "`` and `" + drawn)};
  forms.name_given_ids(warnings);
  EXPECT_EQ(std::get<core::Warning::Other>(warnings[0]).message,
            "call `x` and `x`, then ``x`` and `" + drawn);
  const core::CoreError error =
      forms.name_given_ids(core::CoreError::invalid_prompt("the result of `" + drawn + "`"));
  EXPECT_EQ(*error.text(), "the result of `x`");
}

// Linear in the prompt: eight times the calls, each id clashing with an earlier turn's or outside
// the rule, take eight times the work, where a quadratic walk takes sixty-four times. The time is
// counted against that of a hash set of the same ids at each size, which meets the same caches:
// the share of the two stays within three times (a quadratic walk's grows eight times).
TEST(ToolCallIdForms, TheWorkIsLinearInTheCalls) {
  const auto share = [](std::size_t turns) {
    Prompt prompt;
    for (std::size_t t = 0; t < turns; ++t) {
      Prompt turn = loop({"call-0", "functions.weather:" + std::to_string(t)});
      prompt.insert(prompt.end(), turn.begin(), turn.end());
    }
    std::string quoted;
    for (std::size_t n = 0; n < prompt.size(); ++n)
      quoted += "`call-0` ";
    Prompt copy = prompt;
    const double forms = qelvo::testing::best_time([&] {
      const ToolCallIdForms made(prompt, kClaude);
      made.rewrite(copy);
      std::vector<core::Warning> warnings{core::Warning::other(quoted)};
      made.name_given_ids(warnings);
    });
    const double reference = qelvo::testing::best_time([&] {
      std::unordered_set<std::string> ids;
      for (const core::LanguageModelPromptMessage& m : prompt)
        for (const core::ContentPart& part : m.content)
          if (const auto* c = std::get_if<cp::ToolCall>(&part))
            ids.insert(c->tool_call_id + "~");
          else if (const auto* r = std::get_if<cp::ToolResult>(&part))
            ids.insert(r->tool_call_id + "~");
    });
    return forms / reference;
  };
  const double small = share(4000);
  const double large = share(32000);
  EXPECT_LT(large, 3 * small) << small << " " << large;
}

}  // namespace
}  // namespace qelvo::adapter
