/*
 * Checks reading and writing of prompts in two shapes: the loose ModelPrompt, a plain string or a
 * list of messages, and the stricter LanguageModelPromptMessage, whose content has to be a list of
 * parts. The first is parsed to a JSON value and then handed to read_model_prompt, and its
 * refusals collapse into one fixed text. The second is read straight from text, so its errors name
 * the exact cause and carry a position. Several accepted inputs are written back as well, which
 * pins the key order and the keys that survive.
 */
#include "core/types/prompt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

// Compared with to_string() as well as with message, so it has to be the whole error text, with no
// position added.
constexpr std::string_view kPromptMismatch =
    "data did not match any variant of untagged enum ModelPrompt";

// The text has to be well-formed JSON: EXPECT_TRUE records a failed parse but does not return, and
// the value is moved out regardless. A refusal seen by the tests therefore comes from
// read_model_prompt and not from the parser.
json::Expected<ModelPrompt> prompt_from(std::string_view text) {
  json::Expected<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return read_model_prompt(std::move(*value));
}

TEST(ModelPrompt, StringIsTheStringForm) {
  json::Expected<ModelPrompt> prompt = prompt_from(R"("hello")");
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(*prompt, ModelPrompt(std::string("hello")));
}

TEST(ModelPrompt, ReadsMessageListWithBothContentForms) {
  // Each message covers another form: string content beside an unknown key, parts tagged by name
  // and by number, an empty part list, and a role spelled as an object with a null value.
  json::Expected<ModelPrompt> prompt = prompt_from(
      R"([{"role":"system","content":"be brief","name":"ignored"},)"
      R"({"role":"user","content":[{"type":"text","text":"hi"},{"type":0,"text":"n"}]},)"
      R"({"role":"assistant","content":[]},{"role":{"tool":null},"content":"r"}])");
  ASSERT_TRUE(prompt.has_value()) << prompt.error().to_string();
  // std::get throws if the prompt was read as the string form, so this line also checks which form
  // was chosen.
  const auto& messages = std::get<std::vector<ModelMessage>>(*prompt);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].role, MessageRole::System);
  EXPECT_EQ(messages[0].content, MessageContent(std::string("be brief")));
  const auto& parts = std::get<std::vector<ContentPart>>(messages[1].content);
  ASSERT_EQ(parts.size(), 2u);
  // The part tagged with the number 0 equals a Text part, so the number picks the same variant as
  // the name "text".
  EXPECT_EQ(parts[1], ContentPart(ContentPart::Text{"n", {}}));
  EXPECT_TRUE(std::get<std::vector<ContentPart>>(messages[2].content).empty());
  EXPECT_EQ(messages[3].role, MessageRole::Tool);
  // The extra key is gone when the message is written back.
  EXPECT_EQ(model_message_to_json(messages[0]), R"({"role":"system","content":"be brief"})");
  // Writing normalises the tag: the part that came in with type 0 goes out with type "text".
  EXPECT_EQ(
      model_message_to_json(messages[1]),
      R"({"role":"user","content":[{"type":"text","text":"hi"},{"type":"text","text":"n"}]})");
}

TEST(ModelPrompt, EmptyListIsValid) {
  json::Expected<ModelPrompt> prompt = prompt_from("[]");
  ASSERT_TRUE(prompt.has_value());
  EXPECT_TRUE(std::get<std::vector<ModelMessage>>(*prompt).empty());
}

// Whatever goes wrong inside, the caller sees the one untagged text.
class ModelPromptRefusal : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelPromptRefusal, ReportsTheUntaggedText) {
  json::Expected<ModelPrompt> prompt = prompt_from(GetParam());
  ASSERT_FALSE(prompt.has_value());
  EXPECT_EQ(prompt.error().message, kPromptMismatch);
  EXPECT_EQ(prompt.error().to_string(), kPromptMismatch);
}

// The cases fail at different depths: the outer shape, a message's role or content, or a single
// part. Role names are case-sensitive, so "User" is refused, and the numeric tag 9 is refused
// although 0 is accepted above.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelPromptRefusal,
    ::testing::Values(
        // A single message outside a list.
        R"({"role":"user","content":"hi"})",
        // An object that only wraps the prompt is unwrapped by the binding, not here.
        R"({"prompt":"hi"})", "null", "42", R"([{"role":"User","content":"hi"}])",
        R"([{"role":"robot","content":"hi"}])", R"([{"role":"user","content":null}])",
        R"([{"role":"user"}])", R"([{"content":"hi"}])",
        R"([{"role":"user","content":[{"type":"text"}]}])",
        R"([{"role":"user","content":[{"type":9,"text":"a"}]}])",
        R"([{"role":"user","content":["text"]}])", R"(["hi"])"));

TEST(PromptMessage, ReadsAndWritesAllThreeKeys) {
  json::Expected<LanguageModelPromptMessage> message = read_prompt_message(
      R"({"provider_options":null,"content":[{"type":"text","text":"a"}],"role":"user","x":1})");
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  EXPECT_FALSE(message->provider_options.has_value());
  // The keys come out in a fixed order whatever the input order, and the unknown key x is gone. A
  // null provider_options reads as absent, yet is still written as null.
  const std::string text = R"({"role":"user","content":[{"type":"text","text":"a"}],)"
                           R"("provider_options":null})";
  EXPECT_EQ(prompt_message_to_json(*message), text);
  EXPECT_EQ(json::write(prompt_message_to_value(*message)), text);

  // The optional is empty after the read above, so it needs a value before the next line can reach
  // through it.
  message->provider_options = json::Value(json::Object());
  message->provider_options->as_object().set("openai", json::Value(1));
  EXPECT_EQ(prompt_message_to_json(*message),
            R"({"role":"user","content":[{"type":"text","text":"a"}],)"
            R"("provider_options":{"openai":1}})");
}

TEST(PromptMessage, ListRoundTripsThroughText) {
  // The text already has the key order and the nulls that the writer produces; otherwise the
  // comparison of the whole text below could not hold.
  const std::string text =
      R"([{"role":"system","content":[{"type":"text","text":"s"}],"provider_options":null},)"
      R"({"role":"assistant","content":[{"type":"reasoning","text":"r","signature":null},)"
      R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{}}],)"
      R"("provider_options":{"anthropic":{"cache":true}}}])";
  json::Expected<std::vector<LanguageModelPromptMessage>> messages = read_prompt_messages(text);
  ASSERT_TRUE(messages.has_value()) << messages.error().to_string();
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ(json::write(prompt_messages_to_value(*messages)), text);
}

// The error is the message alone. The position is only checked for being there, so a case need not
// state an offset.
struct Refusal {
  std::string input;
  std::string error;
};

class PromptMessageRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PromptMessageRefusal, FailsWithThePositionedReason) {
  json::Expected<LanguageModelPromptMessage> message = read_prompt_message(GetParam().input);
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().message, GetParam().error);
  EXPECT_TRUE(message.error().position.has_value());
}

// A repeated role is refused even though both values agree, while an unknown key, as in the test
// above, is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptMessageRefusal,
    ::testing::Values(
        // Only the part-list form exists for a standardised message.
        Refusal{R"({"role":"user","content":"hi"})",
                R"(invalid type: string "hi", expected a sequence)"},
        Refusal{R"({"role":"user"})", "missing field `content`"},
        Refusal{R"({"content":[]})", "missing field `role`"},
        Refusal{R"({"role":"user","role":"user","content":[]})", "duplicate field `role`"},
        Refusal{R"({"role":"User","content":[]})",
                "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
        // A recording never holds numeric tags.
        Refusal{R"({"role":"user","content":[{"type":0,"text":"a"}]})",
                "invalid type: integer `0`, expected variant identifier"}));

// The first part decides. With text first, "a" is returned and "b" is dropped; with an image
// first, the whole list is written as JSON although a text part follows; an empty list gives "[]".
TEST(ContentTextOrJson, FirstTextPartOrTheWholeList) {
  const ContentPart image = ContentPart::Image{{1, 2}, "image/png", {}};
  EXPECT_EQ(content_text_or_json({ContentPart::text_part("a"), ContentPart::text_part("b")}), "a");
  EXPECT_EQ(
      content_text_or_json({image, ContentPart::text_part("b")}),
      R"([{"type":"image","image":[1,2],"media_type":"image/png"},{"type":"text","text":"b"}])");
  EXPECT_EQ(content_text_or_json({}), "[]");
}

}  // namespace
}  // namespace qelvo::core
