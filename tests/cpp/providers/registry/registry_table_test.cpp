/*
 * Checks the shipped provider table from two sides: the real data, through builtin_registry and
 * find_builtin_entry, and small hand-written documents, through load_registry_document. The real
 * rows are compared with the raw JSON document, so a lost row or a loose lookup shows up. The
 * small documents provoke faults in reading and in the rows, which arrive as exceptions whose
 * texts are part of what is checked.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "providers/registry/builtin_registry.hpp"
#include "providers/registry/builtin_registry_data.hpp"

namespace qelvo::providers::registry {
namespace {

// A document that loads gives a marker text instead of an error, so success and failure are
// compared the same way. Only std::runtime_error is turned into text; another exception fails the
// calling test.
std::string load_failure(std::string_view document) {
  try {
    (void)load_registry_document(document);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<loaded>";
}

TEST(BuiltinTable, EveryDocumentNameIsFoundExactlyAndNearMissesAreNot) {
  auto doc = json::parse(builtin_registry_document());
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> names;
  for (const json::Value& row : doc->as_array())
    names.push_back(row.find("name")->as_string());
  // The count is pinned for the document and the table alike, so adding or removing a row means
  // changing both numbers.
  ASSERT_EQ(names.size(), 251u);
  ASSERT_EQ(builtin_registry().size(), 251u);
  for (const std::string& name : names) {
    const RegistryEntry* entry = find_builtin_entry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    std::string upper = name;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    // The near miss needs a name that starts with a lower-case letter: one starting with a digit
    // would stay unchanged and be found.
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    EXPECT_EQ(find_builtin_entry(upper), nullptr) << upper;
    EXPECT_EQ(find_builtin_entry(" " + name), nullptr);
    EXPECT_EQ(find_builtin_entry(name + "\n"), nullptr);
  }
  EXPECT_EQ(find_builtin_entry("openai"), nullptr);
  EXPECT_EQ(find_builtin_entry("anthropic"), nullptr);
  // The rows are loaded once and handed out in place.
  EXPECT_EQ(builtin_registry().data(), builtin_registry().data());
}

TEST(BuiltinTable, RowsCarryTheirProfilesAndVariables) {
  const RegistryEntry* groq = find_builtin_entry("groq");
  ASSERT_NE(groq, nullptr);
  EXPECT_FALSE(groq->profile.supports_top_k);
  EXPECT_TRUE(groq->profile.supports_tools);
  EXPECT_TRUE(groq->profile.supports_response_format);
  EXPECT_EQ(groq->profile.stream_usage_key, "x_groq");
  EXPECT_EQ(groq->profile.max_tokens_key, "max_completion_tokens");
  EXPECT_EQ(groq->env_var, "GROQ_API_KEY");
  EXPECT_EQ(groq->display, "Groq");
  EXPECT_EQ(find_builtin_entry("abacus")->profile, ProviderProfile{});
  EXPECT_EQ(find_builtin_entry("perplexity")->profile.max_tokens_key, "max_tokens");
  for (const char* name : {"kimi", "moonshotai", "moonshotai_cn"})
    EXPECT_EQ(find_builtin_entry(name)->env_var, "MOONSHOT_API_KEY") << name;
  EXPECT_EQ(find_builtin_entry("tensormesh")->env_var, "YOUR_API_KEY");
}

TEST(BuiltinTable, OnlyTheSixTemplatedRowsHoldAPlaceholder) {
  // Vectors compare in order, so a new templated row has to be listed here at its place in the
  // table.
  const std::vector<std::string> templated{"cloudflare", "cloudflare_workers_ai", "neon", "oci",
                                           "snowflake",  "snowflake_cortex"};
  std::vector<std::string> found;
  for (const RegistryEntry& row : builtin_registry())
    if (has_unexpanded_placeholder(row.base_url)) found.push_back(row.name);
  EXPECT_EQ(found, templated);
}

TEST(PlaceholderTest, OpeningCharactersCountClosingOnesDoNot) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : {Case{"https://x/{id}", true}, Case{"https://<host>/v1", true},
                        Case{"a{", true}, Case{"<", true}, Case{"https://x/}>", false},
                        Case{"https://api.example.com/v1", false}, Case{"", false}})
    EXPECT_EQ(has_unexpanded_placeholder(c.text), c.expected) << c.text;
}

TEST(RegistryDocument, FaultsAreReportedWithTheirTexts) {
  const std::string row_ok = R"({"name":"a","display":"A","base_url":"https://a","env_var":"A"})";
  // The first empty field in row order wins: a later row's empty name is not reached.
  EXPECT_EQ(load_failure("[" + row_ok +
                         R"(,{"name":"b","display":"","base_url":"https://b","env_var":"B"},)"
                         R"({"name":"","display":"C","base_url":"https://c","env_var":"C"}])"),
            "registry entry 'b' missing display");
  // With all four fields empty it is the name that is reported; the messages for the other fields
  // quote it.
  EXPECT_EQ(load_failure(R"([{"name":"","display":"","base_url":"","env_var":""}])"),
            "registry entry missing name");
  EXPECT_EQ(load_failure(R"([{"name":"x","display":"X","base_url":"","env_var":""}])"),
            "registry entry 'x' missing base_url");
  EXPECT_EQ(load_failure(R"([{"name":"x","display":"X","base_url":"u","env_var":""}])"),
            "registry entry 'x' missing env_var");
  // White space is not empty.
  EXPECT_EQ(load_failure(R"([{"name":" ","display":" ","base_url":" ","env_var":" "}])"),
            "<loaded>");

  // A null profile is refused, though a row that leaves the member out loads. This is a fault in
  // reading, so its text names the file and ends with the hint to regenerate, unlike the
  // empty-field messages above.
  const std::string bad_null_profile =
      load_failure(R"([{"name":"a","display":"A","base_url":"u","env_var":"A","profile":null}])");
  EXPECT_TRUE(
      bad_null_profile.starts_with("builtin_registry.json is invalid: invalid type: null, "
                                   "expected struct ProviderProfile at line 1"))
      << bad_null_profile;
  EXPECT_TRUE(bad_null_profile.ends_with(" \u2014 regenerate with tools/gen_registry.py"));

  // In order: a repeated member, null for a boolean, a missing env_var, text after the array, and
  // an object in place of the array. A missing field is a fault of the document, while an empty
  // one gets the row message tested above.
  for (
      const char* doc :
      {R"([{"name":"a","name":"b","display":"A","base_url":"u","env_var":"A"}])",
       R"([{"name":"a","display":"A","base_url":"u","env_var":"A","profile":{"supports_tools":null}}])",
       R"([{"name":"a","display":"A","base_url":"u"}])", "[] x", "{}"})
    EXPECT_TRUE(load_failure(doc).starts_with("builtin_registry.json is invalid: ")) << doc;
}

TEST(RegistryDocument, ProfilesReadKeysAsTextOrNullAndIgnoreUnknownMembers) {
  auto rows = load_registry_document(
      R"([{"name":"a","display":"A","base_url":"u","env_var":"A","extra":1,)"
      R"("profile":{"supports_top_k":false,"stream_usage_key":null,"max_tokens_key":"max_tokens",)"
      R"("x":[]}}])");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].profile.supports_top_k);
  EXPECT_TRUE(rows[0].profile.supports_tools);
  // Null stands for no key here, while null for supports_tools is refused in the test above.
  EXPECT_EQ(rows[0].profile.stream_usage_key, std::nullopt);
  EXPECT_EQ(rows[0].profile.max_tokens_key, "max_tokens");
  // The body key of the limit is one of the two endpoints take: another would go unused.
  EXPECT_THROW(load_registry_document(R"([{"name":"a","display":"A","base_url":"u","env_var":"A",)"
                                      R"("profile":{"max_tokens_key":"m"}}])"),
               std::runtime_error);
}

}  // namespace
}  // namespace qelvo::providers::registry
