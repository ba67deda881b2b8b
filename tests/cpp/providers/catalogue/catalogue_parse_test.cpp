/*
 * Checks how a source catalogue document is read into model records and written back as JSON. The
 * helpers chain parsing, conversion and serialization into one string, then cut it down to a
 * single model's record, or to the part of it before the raw copy. The tests compare that text, so
 * member order and omitted members count as much as values. Badly typed optional fields mostly
 * fall back to a default or are dropped, while a missing providers object fails the whole
 * document.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "providers/catalogue/model_spec.hpp"
#include "providers/catalogue/parse.hpp"

namespace qelvo::providers::catalogue {
namespace {

// Errors come back as text in angle brackets, which serialized JSON does not begin with. One
// string comparison therefore covers success and failure, and "bad json" tells a syntax error from
// a document of the wrong shape.
std::string catalogue_json(std::string_view document) {
  auto value = json::parse(document);
  if (!value) return "<bad json: " + value.error().to_string() + ">";
  auto catalogue = catalogue_parse(*value);
  if (!catalogue) return "<" + catalogue.error().to_string() + ">";
  return serialize_catalogue(*catalogue);
}

// The record of one model element, as written under its id.
std::string spec_json(std::string_view element) {
  const std::string out = catalogue_json(std::string(R"({"providers":{"p":{"models":[)") +
                                         std::string(element) + "]}}}");
  const std::string prefix = R"({"updated_at":0,"specs":{"p":{")";
  // The prefix ends with the opening quote of the model id, so the first quote and colon after it
  // end the id. This holds while the id itself contains no such pair.
  const std::size_t start = out.find("\":", prefix.size());
  // An error text or a provider without models is returned whole, so that the failing comparison
  // shows it.
  if (!out.starts_with(prefix) || start == std::string::npos) return out;
  // Skips the quote and colon, then leaves off the last three characters, the braces closing the
  // provider, the specs and the root.
  return out.substr(start + 2, out.size() - start - 2 - 3);
}

// The record without its "raw" copy of the element, so a search finds only what was read.
std::string read_part(std::string_view element) {
  const std::string out = spec_json(element);
  // Relies on "source" and "raw" being written last. If "source" is not found, as in an error
  // text, substr keeps the whole string.
  return out.substr(0, out.find("\"source\":"));
}

// A missing date reads as 0 and a missing type as Chat. Capabilities are written even when false,
// and so are empty limits and modalities, while the display name, reasoning and cost are left out.
TEST(CatalogueParse, MinimalElementWritesTheDefaultsExactly) {
  EXPECT_EQ(catalogue_json(R"({"providers":{"p":{"models":[{"id":"m"}]}}})"),
            R"({"updated_at":0,"specs":{"p":{"m":{"type":"Chat","limits":{},"modalities":{},)"
            R"("capabilities":{"tool_call":false,"structured_output":false,"temperature":false,)"
            R"("attachment":false},"source":"Tovrel","raw":{"id":"m"}}}}})");
  EXPECT_EQ(catalogue_json(R"({"providers":{}})"), R"({"updated_at":0,"specs":{}})");
}

TEST(CatalogueParse, FullElementInMemberOrderWithFloatsAndRawInSourceOrder) {
  // Odd values are mixed in on purpose. The context limit 100.9 is cut to 100 and the output limit
  // -5 becomes 0. Of the input modalities, the number is skipped, the capitalised "Text" is
  // unknown and gives Other, and the repeated "text" stays. The empty output list, the cost "x"
  // and the non-boolean temperature do not carry over. The budget minimum 512 wins over the 9 in
  // reasoning_options.
  EXPECT_EQ(
      spec_json(R"({"zeta":1,"id":"m","display_name":"M","type":"image-generation",)"
                R"("limit":{"input":5,"context":100.9,"output":-5},)"
                R"("modalities":{"input":["text",5,"Text","image","text"],"output":[]},)"
                R"("tool_call":true,"temperature":"yes","attachment":true,)"
                R"("reasoning":{"supported":true,"default":true},)"
                R"("extra_capabilities":{"reasoning":{"mode":"effort","effort":"low",)"
                R"("effort_options":["low",1,"high"],"budget":{"min":512},"interleaved":true,)"
                R"("visibility":"secret"}},"reasoning_options":[{"type":"budget_tokens","min":9}],)"
                R"("cost":{"input":3,"output":0.15,"cache_read":"x","cache_write":1e-7}})"),
      R"({"display_name":"M","type":"ImageGen","limits":{"context":100,"output":0,"input":5},)"
      R"("modalities":{"input":["Text","Other","Image","Text"]},)"
      R"("capabilities":{"tool_call":true,"structured_output":false,"temperature":false,)"
      R"("attachment":true},"reasoning":{"supported":true,"default_enabled":true,"mode":"Effort",)"
      R"("effort_default":"low","effort_options":["low","high"],"budget_min":512,)"
      R"("interleaved":true,"visibility":"Other"},)"
      R"("cost":{"input":3.0,"output":0.15,"cache_write":1e-7},"source":"Tovrel",)"
      R"("raw":{"zeta":1,"id":"m","display_name":"M","type":"image-generation",)"
      R"("limit":{"input":5,"context":100.9,"output":-5},)"
      R"("modalities":{"input":["text",5,"Text","image","text"],"output":[]},)"
      R"("tool_call":true,"temperature":"yes","attachment":true,)"
      R"("reasoning":{"supported":true,"default":true},)"
      R"("extra_capabilities":{"reasoning":{"mode":"effort","effort":"low",)"
      R"("effort_options":["low",1,"high"],"budget":{"min":512},"interleaved":true,)"
      R"("visibility":"secret"}},"reasoning_options":[{"type":"budget_tokens","min":9}],)"
      R"("cost":{"input":3,"output":0.15,"cache_read":"x","cache_write":1e-7}}})");
}

TEST(CatalogueParse, KindsLimitsAndCosts) {
  struct Case {
    const char* element;
    const char* expected_fragment;
  };
  // Type names match exactly, so "Chat" with a capital gives Other, while a type that is no string
  // counts as missing and gives Chat. A limit too large for 64 bits, such as 1e30, is held at
  // 18446744073709551615, and one given as a string is ignored. A cost of the wrong kind still
  // gives an empty cost object.
  for (const Case& c : {
           Case{R"({"id":"m","type":"image"})", R"("type":"Other")"},
           Case{R"({"id":"m","type":"Chat"})", R"("type":"Other")"},
           Case{R"({"id":"m","type":"reranker"})", R"("type":"Rerank")"},
           Case{R"({"id":"m","type":7})", R"("type":"Chat")"},
           Case{R"({"id":"m","limit":{"context":"100"}})", R"("limits":{})"},
           Case{R"({"id":"m","limit":{"context":1e30}})",
                R"("limits":{"context":18446744073709551615})"},
           Case{R"({"id":"m","limit":{"context":18446744073709551615}})",
                R"("limits":{"context":18446744073709551615})"},
           Case{R"({"id":"m","cost":{}})", R"("cost":{},)"},
           Case{R"({"id":"m","cost":[1]})", R"("cost":{},)"},
       }) {
    const std::string out = read_part(c.element);
    EXPECT_NE(out.find(c.expected_fragment), std::string::npos) << c.element << " -> " << out;
  }
  // Null counts as no cost at all. The raw copy would still hold the word, so the search needs
  // read_part.
  EXPECT_EQ(read_part(R"({"id":"m","cost":null})").find("\"cost\""), std::string::npos);
}

TEST(CatalogueParse, ReasoningRules) {
  struct Case {
    const char* members;    // added to {"id":"m", ...}
    const char* reasoning;  // the "reasoning" object, or "" for none
  };
  // A reasoning record with nothing set: mode and visibility are written as null, but an unset
  // budget_min is left out.
  const char* defaults =
      R"({"supported":false,"default_enabled":false,"mode":null,"interleaved":false,"visibility":null})";
  // Support given as false yields no record, even with a default of true, but a reasoning member
  // under extra_capabilities yields one even when null. A budget minimum has to be a non-negative
  // integer: -1, 1024.0 and 1e3 are passed over, as is an option of another type. So the fourth
  // budget option gives 256, and in the last case the 7 stands in for 1e3.
  for (
      const Case& c : {
          Case{
              R"("reasoning":true)",
              R"({"supported":true,"default_enabled":false,"mode":null,"interleaved":false,"visibility":null})"},
          Case{R"("reasoning":{"supported":false,"default":true})", ""},
          Case{R"("extra_capabilities":{"reasoning":null})", defaults},
          Case{R"("extra_capabilities":{})", ""},
          Case{
              R"("reasoning_options":[{"type":"budget_tokens","min":-1},{"type":"other","min":5},)"
              R"({"type":"budget_tokens","min":1024.0},{"type":"budget_tokens","min":256}])",
              R"({"supported":false,"default_enabled":false,"mode":null,"budget_min":256,"interleaved":false,"visibility":null})"},
          Case{
              R"("extra_capabilities":{"reasoning":{"budget":{"min":1e3}}},)"
              R"("reasoning_options":[{"type":"budget_tokens","min":7}])",
              R"({"supported":false,"default_enabled":false,"mode":null,"budget_min":7,"interleaved":false,"visibility":null})"},
      }) {
    const std::string out = read_part(std::string(R"({"id":"m",)") + c.members + "}");
    const std::size_t at = out.find(R"("reasoning":{"supported")");
    if (*c.reasoning == '\0') {
      EXPECT_EQ(at, std::string::npos) << c.members << " -> " << out;
    } else {
      EXPECT_NE(out.find(std::string(R"("reasoning":)") + c.reasoning), std::string::npos)
          << c.members << " -> " << out;
    }
  }
}

TEST(CatalogueParse, UpdatedAtIsADigitStringOrZero) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // The whole string must be digits after an optional plus sign, with no spaces. The largest
  // accepted value is 18446744073709551615; a longer number gives 0 instead of being held at the
  // maximum as a limit is. A JSON number such as 42 also gives 0.
  for (const Case& c :
       {Case{R"("42")", "42"}, Case{R"("+7")", "7"}, Case{R"("007")", "7"}, Case{"42", "0"},
        Case{R"("-1")", "0"}, Case{R"("4 2")", "0"}, Case{R"("2025-01-01")", "0"},
        Case{R"("123456789012345678901")", "0"}, Case{R"("")", "0"}, Case{R"("+")", "0"},
        Case{R"(" 1")", "0"}, Case{R"("18446744073709551615")", "18446744073709551615"}}) {
    const std::string out =
        catalogue_json(std::string(R"({"updated_at":)") + c.value + R"(,"providers":{}})");
    EXPECT_EQ(out, std::string(R"({"updated_at":)") + c.expected + R"(,"specs":{}})") << c.value;
  }
}

TEST(CatalogueParse, ProvidersAreNormalisedMergedAndSkipped) {
  // Some ids are replaced whole, so "kimi-for-coding" gives "kimi" and not "kimi_for_coding". In
  // the others each dash becomes an underscore, with case and dots kept.
  EXPECT_EQ(normalize_catalogue_provider_id("amazon-bedrock"), "bedrock");
  EXPECT_EQ(normalize_catalogue_provider_id("a-b-c"), "a_b_c");
  EXPECT_EQ(normalize_catalogue_provider_id("Fireworks-AI"), "Fireworks_AI");
  EXPECT_EQ(normalize_catalogue_provider_id("kimi-for-coding"), "kimi");
  EXPECT_EQ(normalize_catalogue_provider_id("x.y-z"), "x.y_z");

  // Both moonshot spellings end up under one id and their models are merged. For the id "shared"
  // the later provider's record wins. Elements that are no object or have no string id do not make
  // the parse fail.
  const std::string out = catalogue_json(R"({"providers":{
    "moonshot-ai":{"models":[{"id":"shared","display_name":"first"},{"id":"a"}]},
    "none":{},"not-array":{"models":{}},"empty":{"models":[]},
    "moonshot":{"models":[{"id":"shared","display_name":"second"},1,{"id":5},{"name":"x"}]}}})");
  EXPECT_EQ(out.find("\"none\""), std::string::npos);
  // Looked up with an underscore, the form in which the id would have been written.
  EXPECT_EQ(out.find("\"not_array\""), std::string::npos);
  EXPECT_NE(out.find(R"("empty":{})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("moonshot":{"a":{)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("shared":{"display_name":"second")"), std::string::npos) << out;
  // The later record replaces the earlier one whole, raw copy included, so nothing of the first is
  // left.
  EXPECT_EQ(out.find("first"), std::string::npos);
}

TEST(CatalogueParse, RootMustHoldAProvidersObject) {
  // Each of these is valid JSON, so the error has to come from the shape check and not from the
  // JSON parser.
  for (const char* doc : {"[]", "{}", R"({"providers":[]})", R"({"providers":null})", "3"})
    EXPECT_EQ(catalogue_json(doc), "<JSON parse error: tovrel all.json missing 'providers' object>")
        << doc;
}

}  // namespace
}  // namespace qelvo::providers::catalogue
