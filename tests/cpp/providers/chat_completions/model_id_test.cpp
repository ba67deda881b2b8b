#include "providers/chat_completions/model_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvo::providers::chat_completions {
namespace {

struct Expected {
  bool reasoning;
  bool flex;
  bool priority;
  bool non_reasoning_params;
};

struct Group {
  std::vector<std::string> ids;
  Expected traits;
};

// One row per behaviour group; within a group every id must yield the same traits.
const std::vector<Group>& groups() {
  static const std::vector<Group> table = {
      // Neither family: no prefix stripping, no case folding.
      {{"", "o", "oa", "O3", "omni", "gpt-", "gpt-x", "gpt-3.5-turbo", "openai/gpt-5", " gpt-5",
        "GPT-5"},
       {false, false, false, false}},
      // An o-number beyond 32 bits is unreadable, so there is no o-series number at all.
      {{"o4294967296", "o99999999999999999999-mini"}, {false, false, false, false}},
      {{"o1", "o1-preview", "o2", "o01", "o0"}, {true, false, false, false}},
      {{"o3", "o4-mini", "o3.5", "o10", "o3-pro", "o4294967295", "o3\xc3\xa9"},
       {true, true, true, false}},
      {{"gpt-4", "gpt-4o", "gpt-4o-mini", "gpt-4.1-nano", "gpt-4-turbo"},
       {false, false, true, false}},
      // The "gpt-4" priority test is textual and survives an unreadable major number.
      {{"gpt-44294967296", "gpt-499999999999999999999-chat"}, {false, false, true, false}},
      {{"gpt-5", "gpt-05", "gpt-5-mini", "gpt-5-pro", "gpt-5-", "gpt-5.0", "gpt-5.", "gpt-5.x",
        "gpt-5.-chat"},
       {true, true, true, false}},
      {{"gpt-5-nano", "gpt-5-nano-chat", "gpt-5nano", "gpt-5.0-nano"}, {true, true, false, false}},
      {{"gpt-5-chat", "gpt-5-chat-latest", "gpt-5chat", "gpt-5--chat", "gpt-5---chatty"},
       {false, false, false, false}},
      // Variant tests are exact, case-sensitive and anchored at the variant's start.
      {{"gpt-5-Chat", "gpt-5_chat", "gpt-5 chat", "gpt-5-cha", "gpt-5-mini-chat",
        "gpt-5\xc3\xa9"
        "chat"},
       {true, true, true, false}},
      // A minor number, even 0, means no chat variant.
      {{"gpt-5.0-chat"}, {true, true, true, false}},
      {{"gpt-5.1", "gpt-5.2", "gpt-5.1-chat", "gpt-5.1.2", "gpt-5.01", "gpt-5.4294967295"},
       {true, true, true, true}},
      {{"gpt-5.2-nano", "gpt-5.1nano", "gpt-6-nano"}, {true, true, false, true}},
      // An unreadable minor counts as no minor: the variant behind it decides.
      {{"gpt-5.4294967296-chat", "gpt-5.99999999999999999999chat"}, {false, false, false, false}},
      {{"gpt-5.4294967296", "gpt-5.4294967296-mini"}, {true, true, true, false}},
      {{"gpt-6", "gpt-6.0", "gpt-10", "gpt-4294967295", "gpt-6-mini"}, {true, true, true, true}},
      // Non-reasoning parameters ignore the chat variant.
      {{"gpt-6-chat", "gpt-7-chat-latest"}, {false, false, false, true}},
  };
  return table;
}

TEST(ClassifyOpenAIModel, TraitsByIdFamily) {
  for (const auto& group : groups()) {
    for (const auto& id : group.ids) {
      SCOPED_TRACE("model id: \"" + id + "\"");
      const auto traits = classify_openai_model(id);
      EXPECT_EQ(traits.is_reasoning_model, group.traits.reasoning);
      EXPECT_EQ(traits.supports_flex_processing, group.traits.flex);
      EXPECT_EQ(traits.supports_priority_processing, group.traits.priority);
      EXPECT_EQ(traits.supports_non_reasoning_parameters, group.traits.non_reasoning_params);
      // Developer mode goes with reasoning models, for every id.
      EXPECT_EQ(traits.system_message_mode,
                group.traits.reasoning ? SystemMessageMode::developer : SystemMessageMode::system);
    }
  }
}

TEST(ClassifyOpenAIModel, NonAsciiAndHugeIdsAreTotal) {
  // A non-ASCII digit (Arabic-Indic three) ends the run; a very long id is read in one pass.
  EXPECT_FALSE(classify_openai_model("o\xd9\xa3").is_reasoning_model);
  EXPECT_EQ(classify_openai_model("gpt-5.1" + std::string(100000, '9')),
            classify_openai_model("gpt-5.4294967296"));
  EXPECT_EQ(classify_openai_model(std::string("gpt-5\0chat", 10)), classify_openai_model("gpt-5"));
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
