/*
 * Pins how a JSON document of external providers becomes entries of the process-wide table. The
 * tests pass a document to register_external_providers, check the returned error, then look names
 * up with find_external_entry to see what was left behind. Two stages show through: the document
 * is read as a whole first, and a fault there stores nothing; its entries are then checked and
 * stored in turn, so a fault there keeps the ones before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"
#include "providers/registry/external_registry.hpp"

namespace qelvo::providers::registry {
namespace {

// Registration is process-wide: every test uses names of its own.
std::string error_text(const core::Result<void>& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

TEST(Registration, StopsAtTheFirstFailingEntryKeepingThoseBefore) {
  // The second entry is well-formed JSON with the right members; only its protocol value is
  // refused. That is a fault of the entry and not of the document, so the first is already stored.
  const auto r = register_external_providers(R"({"providers":[
    {"name":"reg_first","base_url":"https://one.example/v1"},
    {"name":"reg_second","base_url":"https://two.example/v1","protocol":"anthropic"},
    {"name":"reg_third","base_url":"https://three.example/v1"}]})");
  EXPECT_EQ(error_text(r),
            "invalid argument: external provider 'reg_second' has unsupported protocol "
            "\"anthropic\"; only \"openai_compat\" is supported");
  ASSERT_TRUE(find_external_entry("reg_first").has_value());
  EXPECT_EQ(find_external_entry("reg_first")->protocol, "openai_compat");
  EXPECT_FALSE(find_external_entry("reg_second").has_value());
  // reg_third is valid on its own: its absence shows that the call returns at the fault instead of
  // skipping the bad entry.
  EXPECT_FALSE(find_external_entry("reg_third").has_value());
}

TEST(Registration, MalformedDocumentsRegisterNothing) {
  // Malformed text is bad JSON; a document of the wrong shape is the caller's argument at fault.
  using core::CoreErrorKind;
  struct Case {
    const char* doc;
    CoreErrorKind kind;
  };
  // In the reg_bad_1 case the first entry is valid and the second lacks its name; neither is
  // stored, so reading must finish before storing begins. 4294967296 is 2^32, one more than an
  // unsigned 32-bit count can hold. A null profile or protocol is refused, while leaving the
  // member out is allowed.
  for (
      const Case& c : {
          Case{"", CoreErrorKind::JsonParse},
          Case{R"({"providers":[]} trailing)", CoreErrorKind::JsonParse},
          Case{R"({"providers":[)", CoreErrorKind::JsonParse},
          Case{"null", CoreErrorKind::InvalidArgument},
          Case{"{}", CoreErrorKind::InvalidArgument},
          Case{"[]", CoreErrorKind::InvalidArgument},
          Case{R"({"providers":{}})", CoreErrorKind::InvalidArgument},
          Case{
              R"({"providers":[{"name":"reg_bad_1","base_url":"https://x"},{"base_url":"https://y"}]})",
              CoreErrorKind::InvalidArgument},
          Case{R"({"providers":[{"name":"reg_bad_2","base_url":"https://x","max_retries":-1}]})",
               CoreErrorKind::InvalidArgument},
          Case{
              R"({"providers":[{"name":"reg_bad_3","base_url":"https://x","max_retries":4294967296}]})",
              CoreErrorKind::InvalidArgument},
          Case{R"({"providers":[{"name":"reg_bad_4","base_url":"https://x","headers":{"a":1}}]})",
               CoreErrorKind::InvalidArgument},
          Case{R"({"providers":[{"name":"reg_bad_5","base_url":"https://x","protocol":null}]})",
               CoreErrorKind::InvalidArgument},
          Case{R"({"providers":[{"name":"reg_bad_6","base_url":"https://x","profile":null}]})",
               CoreErrorKind::InvalidArgument},
          Case{R"({"providers":[{"name":"reg_bad_7","name":"x","base_url":"https://x"}]})",
               CoreErrorKind::InvalidArgument},
          Case{
              R"({"providers":[{"name":"reg_bad_8","base_url":"https://x","body_overrides":[1]}]})",
              CoreErrorKind::InvalidArgument},
          Case{R"({"providers":[{"name":"reg_bad_9","base_url":"https://x",)"
               R"("profile":{"max_tokens_key":"max_tokenz"}}]})",
               CoreErrorKind::InvalidArgument},
      }) {
    const auto r = register_external_providers(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().tag(), c.kind) << c.doc;
    EXPECT_TRUE(r.error().text()->starts_with("failed to parse external providers config: "))
        << *r.error().text();
  }
  // The bound follows the numbered names above: a tenth case needs it raised, or its name goes
  // unchecked.
  for (int i = 1; i <= 9; ++i)
    EXPECT_FALSE(find_external_entry("reg_bad_" + std::to_string(i)).has_value());
  const auto missing = register_external_providers(R"({"providers":[{"base_url":"https://y"}]})");
  // Column 38 is the closing brace of the entry: the list opens at column 14, the entry runs from
  // 15 to 38, and only its end proves that no name is coming.
  EXPECT_EQ(error_text(missing),
            "invalid argument: failed to parse external providers config: missing field `name` at "
            "line 1 column 38");
  EXPECT_TRUE(register_external_providers(R"({"providers":[]})").has_value());
}

TEST(Registration, EntryChecksInOrder) {
  struct Case {
    const char* entry;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"name":"  ","base_url":"https://x"})",
                "external provider entry missing `name`"},
           Case{R"({"name":"\u3000","base_url":"ftp://x"})",
                "external provider entry missing `name`"},
           Case{R"({"name":"reg_c1","base_url":"   "})",
                "external provider 'reg_c1' missing `base_url`"},
           Case{
               R"({"name":"reg_c2","base_url":"HTTPS://x"})",
               "external provider 'reg_c2' base_url must start with http(s)://, got \"HTTPS://x\""},
           Case{R"({"name":"reg_c3","base_url":" https://x\"\\\n"})",
                "external provider 'reg_c3' base_url must start with http(s)://, got "
                "\" https://x\\\"\\\\\\n\""},
           Case{R"({"name":"reg_c4","base_url":"https://x","protocol":"OpenAI_Compat"})",
                "external provider 'reg_c4' has unsupported protocol \"OpenAI_Compat\"; only "
                "\"openai_compat\" is supported"},
       }) {
    const std::string doc = std::string(R"({"providers":[)") + c.entry + "]}";
    const auto r = register_external_providers(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().tag(), core::CoreErrorKind::InvalidArgument);
    // text() is the message alone; to_string() puts the kind, "invalid argument: ", before it.
    EXPECT_EQ(*r.error().text(), c.message);
  }
}

TEST(Registration, StoresEveryFieldUnderTheUntrimmedNameAndLaterEntriesReplace) {
  ASSERT_TRUE(register_external_providers(R"({"providers":[
    {"name":" reg_spaced","base_url":"http://localhost:1/{x}"},
    {"name":"reg_full","base_url":"https://a","display":"Old"},
    {"name":"reg_full","display":"Full","base_url":"https://full/v1/","env_var":"REG_FULL_KEY",
     "api_key":"env:REG_X","protocol":"openai_compat","profile":{"max_tokens_key":"max_tokens"},
     "headers":{"X-A":"1","X-A":"2"},"organization":"org","project":"proj","max_retries":7,
     "body_overrides":{"a":[1]},"comment":"anything","unknown":true}]})")
                  .has_value());
  EXPECT_TRUE(find_external_entry(" reg_spaced").has_value());
  EXPECT_FALSE(find_external_entry("reg_spaced").has_value());
  const auto e = find_external_entry("reg_full");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->display, "Full");
  // Stored as written: the trailing slash is dropped only when a config is resolved from the
  // entry.
  EXPECT_EQ(e->base_url, "https://full/v1/");
  EXPECT_EQ(e->env_var, "REG_FULL_KEY");
  EXPECT_EQ(e->api_key, "env:REG_X");
  EXPECT_EQ(e->profile.max_tokens_key, "max_tokens");
  EXPECT_TRUE(e->profile.supports_top_k);
  // A repeated header keeps its last value, whereas a repeated member of the entry itself is
  // refused, as reg_bad_7 shows.
  EXPECT_EQ(e->headers, (core::HeaderMap{{"X-A", "2"}}));
  EXPECT_EQ(e->organization, "org");
  EXPECT_EQ(e->project, "proj");
  EXPECT_EQ(e->max_retries, 7u);
  EXPECT_EQ(json::write(*e->body_overrides), R"({"a":[1]})");
  EXPECT_EQ(e->comment, "anything");
}

}  // namespace
}  // namespace qelvo::providers::registry
