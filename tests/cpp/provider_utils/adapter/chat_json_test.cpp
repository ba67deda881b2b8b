// Pieces of chat request bodies several providers write the same way: joined texts, data URLs
// and the chat-completions tool choice.

#include "provider_utils/adapter/chat_json.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/json/write.hpp"

namespace qelvo::adapter {
namespace {

namespace part = core::content_part;

TEST(JoinedText, TextPartsJoinedWithoutSeparatorOthersSkipped) {
  EXPECT_EQ(joined_text({}), "");
  const std::vector<core::ContentPart> parts = {
      core::ContentPart(part::Text{"Hello", std::nullopt}),
      core::ContentPart(part::Image{{1, 2}, "image/png", std::nullopt}),
      core::ContentPart(part::Text{", ", std::nullopt}),
      core::ContentPart(part::Text{"", std::nullopt}),
      core::ContentPart(part::Text{"world\n", std::nullopt}),
  };
  EXPECT_EQ(joined_text(parts), "Hello, world\n");
  EXPECT_EQ(joined_text({core::ContentPart(part::Image{{1}, "image/png", std::nullopt})}), "");
}

TEST(Base64DataUrl, MediaTypeThenPaddedBase64) {
  EXPECT_EQ(base64_data_url("image/png", {}), "data:image/png;base64,");
  EXPECT_EQ(base64_data_url("image/png", {'h', 'i'}), "data:image/png;base64,aGk=");
  EXPECT_EQ(base64_data_url("application/pdf", {0xfb, 0xff, 0x00}),
            "data:application/pdf;base64,+/8A");
}

TEST(FunctionToolChoice, EveryKind) {
  EXPECT_EQ(json::write(function_tool_choice(core::ToolChoice::automatic())), R"("auto")");
  EXPECT_EQ(json::write(function_tool_choice(core::ToolChoice::none())), R"("none")");
  EXPECT_EQ(json::write(function_tool_choice(core::ToolChoice::required())), R"("required")");
  EXPECT_EQ(json::write(function_tool_choice(core::ToolChoice::tool("get_weather"))),
            R"({"type":"function","function":{"name":"get_weather"}})");
}

}  // namespace
}  // namespace qelvo::adapter
