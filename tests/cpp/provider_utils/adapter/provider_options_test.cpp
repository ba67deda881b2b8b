// A provider's own member of the caller's provider options, and its entry of a file part's
// provider reference.

#include "provider_utils/adapter/provider_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/write.hpp"
#include "testing/json_text.hpp"

namespace qelvo::adapter {
namespace {

using qelvo::testing::parse;

// The member as compact JSON, "<none>" when there is none.
std::string shown(const json::Value* member) {
  return member ? json::write(*member) : "<none>";
}

TEST(ProviderMember, OnlyAnObjectUnderTheProvidersOwnKeyCounts) {
  struct Case {
    const char* options;  // nullptr: no provider options at all
    const char* member;
  };
  const Case cases[] = {
      {nullptr, "<none>"},
      {"{}", "<none>"},
      {R"({"openai":{"user":"u"}})", R"({"user":"u"})"},
      {R"({"openai":{}})", "{}"},
      {R"({"anthropic":{"x":1}})", "<none>"},
      {R"({"OpenAI":{"x":1}})", "<none>"},  // keys are exact
      {R"({"openai":"u"})", "<none>"},
      {R"({"openai":null})", "<none>"},
      {R"({"openai":[{"x":1}]})", "<none>"},
      {R"(["openai"])", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "none");
    const std::optional<json::Value> options =
        c.options ? std::optional<json::Value>(parse(c.options)) : std::nullopt;
    EXPECT_EQ(shown(provider_member(options, "openai")), c.member);

    // The multimodal form: the same options as a map from provider id to value.
    std::optional<core::ProviderOptionsMap> map;
    if (options && options->is_object()) {
      map.emplace();
      for (const json::Member& m : options->as_object())
        map->emplace(m.key, m.value);
    }
    if (!options || options->is_object()) {
      EXPECT_EQ(shown(provider_member(map, "openai")), c.member);
    }
  }
}

TEST(ProviderReference, TheEntryOrAFailureNamingTheAvailableProviders) {
  const json::Value reference = parse(R"({"openai":"file-1","google":{"uri":"u"},"xai":7})");
  auto openai = provider_reference(reference, "openai");
  ASSERT_TRUE(openai);
  EXPECT_EQ(json::write(**openai), R"("file-1")");
  auto google = provider_reference(reference, "google");
  ASSERT_TRUE(google);
  EXPECT_EQ(json::write(**google), R"({"uri":"u"})");

  auto missing = provider_reference(reference, "anthropic");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "No provider reference found for provider 'anthropic'. Available providers: openai, "
            "google, xai");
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
