// A provider's entry of a file part's provider reference.

#include "provider_utils/adapter/provider_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/write.hpp"
#include "testing/json_text.hpp"

namespace qelvo::adapter {
namespace {

using qelvo::testing::parse;

// Looks up one provider's entry in a JSON object keyed by provider name. provider_reference gives
// the entry whatever its JSON type, and provider_file_id gives it only when it is a string. Both
// report failure as a message listing the providers the reference does have.
TEST(ProviderReference, TheEntryOrAFailureNamingTheAvailableProviders) {
  const json::Value reference = parse(R"({"openai":"file-1","google":{"uri":"u"},"xai":7})");
  auto openai = provider_reference(reference, "openai");
  ASSERT_TRUE(openai);
  // The first dereference opens the result and the second follows the pointer to the entry inside
  // reference.
  EXPECT_EQ(json::write(**openai), R"("file-1")");
  auto google = provider_reference(reference, "google");
  ASSERT_TRUE(google);
  EXPECT_EQ(json::write(**google), R"({"uri":"u"})");

  auto missing = provider_reference(reference, "anthropic");
  ASSERT_FALSE(missing);
  // The names are listed in the order the JSON gives them, not sorted.
  EXPECT_EQ(missing.error(),
            "No provider reference found for provider 'anthropic'. Available providers: openai, "
            "google, xai");
  // An empty object still gives the full sentence, with nothing after the colon.
  auto none = provider_reference(parse("{}"), "anthropic");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "No provider reference found for provider 'anthropic'. Available providers: ");
}

TEST(ProviderFileId, OnlyATextEntryIsAFileId) {
  const json::Value reference = parse(R"({"openai":"file-1","google":{"uri":"u"},"xai":7})");
  auto openai = provider_file_id(reference, "openai");
  ASSERT_TRUE(openai);
  EXPECT_EQ(*openai, "file-1");
  // An object entry fails with the same text as an absent one, so google also appears among the
  // available providers.
  const std::string expected_for_google =
      "No provider reference found for provider 'google'. Available providers: openai, google, "
      "xai";
  auto google = provider_file_id(reference, "google");
  ASSERT_FALSE(google);
  EXPECT_EQ(google.error(), expected_for_google);
  auto xai = provider_file_id(reference, "xai");
  ASSERT_FALSE(xai);
  EXPECT_EQ(xai.error(),
            "No provider reference found for provider 'xai'. Available providers: "
            "openai, google, xai");
  EXPECT_FALSE(provider_file_id(reference, "mistral"));
}

}  // namespace
}  // namespace qelvo::adapter
