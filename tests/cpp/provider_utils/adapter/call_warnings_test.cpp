// The warning for a JSON response format that a provider's request body has no place for.

#include "provider_utils/adapter/call_warnings.hpp"

#include <gtest/gtest.h>

#include "testing/json_text.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::adapter {
namespace {

std::string warning_for(std::optional<core::ResponseFormat> format, std::string_view provider) {
  core::CallOptions options;
  options.response_format = std::move(format);
  std::optional<core::Warning> warning = dropped_response_format(options, provider);
  return warning ? qelvo::testing::warnings_text({*warning}) : "<none>";
}

TEST(DroppedResponseFormat, OnlyAJsonFormatIsReported) {
  EXPECT_EQ(warning_for(std::nullopt, "Tavily"), "<none>");
  EXPECT_EQ(warning_for(core::ResponseFormatText{}, "Tavily"), "<none>");
  EXPECT_EQ(warning_for(core::ResponseFormatJson{}, "Cohere embed"),
            "responseFormat: Cohere embed requests carry no response format: the JSON mode and "
            "its schema are not sent");
  // A schema, name or description changes nothing: none of it is sent.
  core::ResponseFormatJson with_schema{qelvo::testing::parse(R"({"type":"object"})"), "Reply",
                                       "what to answer"};
  EXPECT_EQ(warning_for(with_schema, "X"),
            "responseFormat: X requests carry no response format: the JSON mode and its schema "
            "are not sent");
}

}  // namespace
}  // namespace qelvo::adapter
