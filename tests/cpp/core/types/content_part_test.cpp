/*
 * Checks how message content parts are read from JSON and written back. Parts come in by two
 * routes, straight from text or from an already parsed value, and the two differ: the text route
 * refuses numeric tags and reports positions, while the value route accepts numeric tags. One
 * parameterized test serves both the round-trip table and the refusal table, choosing its branch
 * by whether an error message is given. Separate tests cover places in the text, numeric and
 * repeated tags, key order, and data URLs, which must come out the same by either route.
 */
#include "core/types/content_part.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace qelvo::core {
namespace {

// A part read from JSON text (the recording path), and either the compact form it is written
// back as or the failure message without its position.
struct Case {
  std::string input;
  // Left empty in refusal rows, where there is no part to write.
  std::string written;
  // An empty message marks a row that must succeed, so a refusal row always has to give its text.
  // The round-trip rows leave this member out and get the empty default.
  std::string error;
};

// Holds no state of its own; it exists so that both tables below can feed the same test body.
class ContentPartFromText : public ::testing::TestWithParam<Case> {};

TEST_P(ContentPartFromText, ReadsAndWritesBack) {
  const Case& c = GetParam();
  json::Expected<ContentPart> part = read_content_part_text(c.input);
  if (!c.error.empty()) {
    // The streamed text is evaluated only when the assertion fails, which is exactly when part
    // holds a value, so the dereference is valid there.
    ASSERT_FALSE(part.has_value()) << content_part_to_json(*part);
    EXPECT_EQ(part.error().message, c.error);
    // Only the presence of a position is checked for every refusal; FailureCarriesItsPlace checks
    // an actual line number.
    EXPECT_TRUE(part.error().position.has_value());
    // There is no part to write after a refusal, and the steps below would dereference the failed
    // result.
    return;
  }
  ASSERT_TRUE(part.has_value()) << part.error().to_string();
  const std::string written = content_part_to_json(*part);
  EXPECT_EQ(written, c.written);
  // Both writers give the same object, and the written form reads back as the same part.
  EXPECT_EQ(json::write(content_part_to_value(*part)), written);
  // Reading the output again shows that normalising loses nothing the part holds. For example,
  // ["text","hi"] is written as an object with type and text, and that object must give a part
  // equal to the one read from the array.
  json::Expected<ContentPart> again = read_content_part_text(written);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, *part);
}

// Only the part's own fields are put in declaration order: an input of {"b":2,"a":1} keeps b
// before a. The bytes 0 and 255 cover both ends of the accepted range, and an empty byte list is a
// valid file. In the array form each element is matched by place, so the third element of the text
// row becomes provider_options. The reasoning row spells out its null signature because the array
// form, unlike the object form, may not stop before it; the refusal table holds that counterpart.
INSTANTIATE_TEST_SUITE_P(
    RoundTrips, ContentPartFromText,
    ::testing::Values(
        Case{R"({"type":"text","text":"hi"})", R"({"type":"text","text":"hi"})"},
        // The tag may come last; keys of other variants are dropped.
        Case{R"({"text":"hi","media_type":"x","type":"text"})", R"({"type":"text","text":"hi"})"},
        Case{R"({"type":"image","image":[0,255],"media_type":"image/png"})",
             R"({"type":"image","image":[0,255],"media_type":"image/png"})"},
        Case{R"({"type":"file","data":[],"media_type":"a/b","filename":null})",
             R"({"type":"file","data":[],"media_type":"a/b"})"},
        // Base64 text is held unchanged, not validated.
        Case{R"({"type":"file_base64","filename":"f.pdf","data":"!!","media_type":""})",
             R"({"type":"file_base64","data":"!!","media_type":"","filename":"f.pdf"})"},
        Case{R"({"type":"file_url","url":"https://x/y","media_type":"image/jpeg"})",
             R"({"type":"file_url","url":"https://x/y","media_type":"image/jpeg"})"},
        Case{R"({"type":"file_reference","reference":{"openai":"file-1"},"media_type":"m"})",
             R"({"type":"file_reference","media_type":"m","reference":{"openai":"file-1"}})"},
        // A missing signature is written back as null.
        Case{R"({"type":"reasoning","text":"r"})",
             R"({"type":"reasoning","text":"r","signature":null})"},
        Case{R"({"type":"reasoning","text":"r","signature":"s","provider_options":{"a":1}})",
             R"({"type":"reasoning","text":"r","signature":"s","provider_options":{"a":1}})"},
        // Keys in reverse order come back in declaration order; result-only keys are dropped.
        Case{R"({"provider_executed":true,"provider_options":1,"thought_signature":"t",)"
             R"("input":{"b":2,"a":1},"tool_name":"f","tool_call_id":"c","dynamic":true,)"
             R"("type":"tool_call"})",
             R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{"b":2,"a":1},)"
             R"("thought_signature":"t","provider_options":1,"provider_executed":true})"},
        // The provider-executed mark is kept only when true, so a caller's own part is written
        // back as it always was.
        Case{R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{},)"
             R"("provider_executed":false})",
             R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{}})"},
        Case{R"({"type":"tool_result","tool_call_id":"c","result":1,"provider_executed":null})",
             R"({"type":"tool_result","tool_call_id":"c","result":1})"},
        Case{R"({"type":"tool_result","provider_executed":true,"tool_call_id":"srv","result":[],)"
             R"("tool_name":"web_search","provider_options":{"anthropic":{}}})",
             R"({"type":"tool_result","tool_call_id":"srv","result":[],"tool_name":"web_search",)"
             R"("provider_options":{"anthropic":{}},"provider_executed":true})"},
        // Any JSON value is an input, null included.
        Case{R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":null})",
             R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":null})"},
        Case{R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":"{bad"})",
             R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":"{bad"})"},
        Case{R"({"type":"tool_result","tool_call_id":"c","result":{"ok":1}})",
             R"({"type":"tool_result","tool_call_id":"c","result":{"ok":1}})"},
        // "output" is read as the result and written back as "result"; a false flag stays, a null
        // flag is absent.
        Case{R"({"type":"tool_result","tool_call_id":"c","output":[1],"is_error":false,)"
             R"("preliminary":null,"dynamic":true,"tool_name":"t"})",
             R"({"type":"tool_result","tool_call_id":"c","result":[1],"tool_name":"t",)"
             R"("is_error":false,"dynamic":true})"},
        // provider_options: null is absent, a string is a value.
        Case{R"({"type":"text","text":"","provider_options":null})",
             R"({"type":"text","text":""})"},
        Case{R"({"type":"text","text":"","provider_options":"x"})",
             R"({"type":"text","text":"","provider_options":"x"})"},
        // The array form: tag first, then the fields in order; trailing optionals may be left off.
        Case{R"(["text","hi"])", R"({"type":"text","text":"hi"})"},
        Case{R"(["text","hi",{"p":1}])",
             R"({"type":"text","text":"hi","provider_options":{"p":1}})"},
        Case{R"(["reasoning","r",null])", R"({"type":"reasoning","text":"r","signature":null})"}));

// Lengths in the array messages do not count the tag: ["reasoning","r"] has length 1 once the tag
// is taken, against three fields. "output" and "result" fill one field, so giving both is a
// duplicate reported as `result`. A repeated key is refused even when both values agree. For
// bytes, 256 and -1 are integers out of range and give "invalid value", while 1.0 is refused by
// type although it is whole. The expected text has to match exactly, so adding or renaming a
// variant means changing the two lists of names as well.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ContentPartFromText,
    ::testing::Values(
        Case{R"({"type":"text","type":"text","text":"a"})", "", "duplicate field `type`"},
        Case{R"({"text":"a"})", "", "missing field `type`"},
        Case{R"({"type":"Text","text":"a"})", "",
             "unknown variant `Text`, expected one of `text`, `image`, `file`, `file_base64`, "
             "`file_url`, `file_reference`, `reasoning`, `tool_call`, `tool_result`"},
        Case{R"({"type":"file-url","url":"u","media_type":"m"})", "",
             "unknown variant `file-url`, expected one of `text`, `image`, `file`, `file_base64`, "
             "`file_url`, `file_reference`, `reasoning`, `tool_call`, `tool_result`"},
        // Only the caller's path accepts a numeric tag.
        Case{R"({"type":0,"text":"a"})", "",
             "invalid type: integer `0`, expected variant identifier"},
        Case{R"("text")", "",
             R"(invalid type: string "text", expected internally tagged enum ContentPart)"},
        Case{R"({"type":"text","text":null})", "", "invalid type: null, expected a string"},
        Case{R"({"type":"file","data":"AAAA","media_type":"m"})", "",
             R"(invalid type: string "AAAA", expected a sequence)"},
        Case{R"({"type":"image","image":[256],"media_type":"m"})", "",
             "invalid value: integer `256`, expected u8"},
        Case{R"({"type":"image","image":[-1],"media_type":"m"})", "",
             "invalid value: integer `-1`, expected u8"},
        Case{R"({"type":"image","image":[1.0],"media_type":"m"})", "",
             "invalid type: floating point `1.0`, expected u8"},
        Case{R"({"type":"tool_result","tool_call_id":"c"})", "", "missing field `result`"},
        Case{R"({"type":"tool_result","tool_call_id":"c","result":1,"output":2})", "",
             "duplicate field `result`"},
        Case{R"({"type":"tool_result","tool_call_id":"c","result":1,"is_error":"no"})", "",
             R"(invalid type: string "no", expected a boolean)"},
        Case{R"({"type":"tool_call","tool_call_id":"c","tool_name":"f","input":1,)"
             R"("provider_executed":1})",
             "", "invalid type: integer `1`, expected a boolean"},
        Case{R"({"type":"tool_call","tool_call_id":"c","tool_name":"f"})", "",
             "missing field `input`"},
        // The first missing field in declaration order is named.
        Case{R"({"type":"tool_call","tool_call_id":"c"})", "", "missing field `tool_name`"},
        Case{R"({"type":"file_reference","media_type":"m"})", "", "missing field `reference`"},
        Case{R"([])", "", "missing field `type`"},
        Case{R"(["reasoning","r"])", "",
             "invalid length 1, expected struct variant ContentPart::Reasoning with 3 elements"},
        Case{R"(["text"])", "",
             "invalid length 0, expected struct variant ContentPart::Text with 2 elements"}));

TEST(ContentPartTextPath, ExtraArrayElementFails) {
  // The null fills provider_options, the last field of a text part, so the 1 has no field to go
  // to. The wording of the message is left open here; only the failure and its position are fixed.
  json::Expected<ContentPart> part = read_content_part_text(R"(["text","hi",null,1])");
  ASSERT_FALSE(part.has_value());
  EXPECT_TRUE(part.error().position.has_value());
}

TEST(ContentPartTextPath, FailureCarriesItsPlace) {
  // The line break sits before the "text" key, so the offending 5 is on the second line; lines are
  // counted from 1.
  json::Expected<ContentPart> part = read_content_part_text("{\"type\":\"text\",\n\"text\":5}");
  ASSERT_FALSE(part.has_value());
  ASSERT_TRUE(part.error().position.has_value());
  EXPECT_EQ(part.error().position->line, 2u);
}

// The caller's path reads from an already parsed value.
TEST(ContentPartFromValue, NumericTagSelectsByNumber) {
  // Numbers follow the order in which the variants are listed in the refusal messages, starting at
  // 0, so 0 is text. The same input given as text is refused in the table above. Reordering the
  // variants would change what existing numbers mean.
  json::Expected<json::Value> text = json::parse(R"({"type":0,"text":"a"})");
  ASSERT_TRUE(text.has_value());
  json::Expected<ContentPart> part = read_content_part(*text);
  ASSERT_TRUE(part.has_value()) << part.error().to_string();
  EXPECT_EQ(*part, ContentPart(ContentPart::Text{"a", {}}));

  // 8 is the last of the nine variants, the upper end of the accepted range.
  json::Expected<json::Value> tool = json::parse(R"({"type":8,"tool_call_id":"c","result":1})");
  json::Expected<ContentPart> result = read_content_part(*tool);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->type_tag(), "tool_result");

  // One past the end: with nine variants the valid indexes are 0 to 8, and the message states the
  // bound as i < 9.
  json::Expected<json::Value> past = json::parse(R"({"type":9,"text":"a"})");
  json::Expected<ContentPart> refused = read_content_part(*past);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "invalid value: integer `9`, expected variant index 0 <= i < 9");
  // This reader is handed a value and not text, so the error has no line or column to give.
  EXPECT_FALSE(refused.error().position.has_value());
}

TEST(ContentPartFromValue, RepeatedTagInAKeptTreeFails) {
  // Keeping duplicates leaves both "type" members in the tree, so the refusal has to come from the
  // part reader and not from the parser. The second tag stands last and equals the first, so a
  // reader that stopped at the first tag, or compared the two, would let it through.
  json::Expected<json::Value> v = json::parse(R"({"type":"text","text":"a","type":"text"})",
                                              {.duplicates = json::Duplicates::Keep});
  ASSERT_TRUE(v.has_value());
  json::Expected<ContentPart> part = read_content_part(*v);
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error().message, "duplicate field `type`");
}

TEST(ContentPartWriting, ValueFormKeepsKeyOrder) {
  // The members are given by place, so their order here must follow the struct. The null result is
  // a real value and is written, and so is the false flag, whereas the two members given as {} are
  // absent and produce no key.
  ContentPart part = ContentPart::ToolResult{"c", json::Value(nullptr), "t", true, {}, false, {}};
  json::Value v = content_part_to_value(part);
  ASSERT_TRUE(v.is_object());
  // The keys are gathered in iteration order into a vector, so the comparison below fails on a
  // changed order and not just on a missing key.
  std::vector<std::string> keys;
  for (const json::Member& m : v.as_object())
    keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "tool_call_id", "result", "tool_name",
                                            "is_error", "dynamic"}));
  EXPECT_EQ(json::write(v),
            R"({"type":"tool_result","tool_call_id":"c","result":null,"tool_name":"t",)"
            R"("is_error":true,"dynamic":false})");
}

}  // namespace
}  // namespace qelvo::core

namespace qelvo::core {
namespace {

// A data URL as base64 data is read as its data; the part's media type wins over the URL's
// unless it leaves the type open. Base64 is held as canonical text.
TEST(ContentPartDataUrl, IsReadAsItsData) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"file_base64","data":"data:image/jpeg;base64,AAAA","media_type":"image/png"})",
       R"({"type":"file_base64","data":"AAAA","media_type":"image/png"})"},
      {R"({"type":"file_base64","data":"data:image/jpeg;base64,AAAA","media_type":"image/*"})",
       R"({"type":"file_base64","data":"AAAA","media_type":"image/jpeg"})"},
      {R"({"type":"file_base64","data":"data:image/jpeg;base64,AAAA","media_type":""})",
       R"({"type":"file_base64","data":"AAAA","media_type":"image/jpeg"})"},
      {R"({"type":"file_base64","data":"data:image/*;base64,AAAA","media_type":"image"})",
       R"({"type":"file_base64","data":"AAAA","media_type":"image"})"},
      {R"({"type":"file_url","url":"data:image/png;base64,AAAA","media_type":"image/png"})",
       R"({"type":"file_url","url":"data:image/png;base64,AAAA","media_type":"image/png"})"},
      // Base64 is held canonical, in a data URL too; text that is none as given.
      {R"({"type":"file_base64","data":"data:image/png;base64,_-8A\r\nQR","media_type":"image/png"})",
       R"({"type":"file_base64","data":"/+8AQQ==","media_type":"image/png"})"},
      {R"({"type":"file_url","url":"DATA:image/png;BASE64,_-8A\nQR","media_type":"image/png"})",
       R"({"type":"file_url","url":"DATA:image/png;BASE64,/+8AQQ==","media_type":"image/png"})"},
      {R"({"type":"file_base64","data":"QQ=","media_type":"image/png"})",
       R"({"type":"file_base64","data":"QQ=","media_type":"image/png"})"},
      {R"({"type":"file_url","url":"data:image/png;base64,Q Q=","media_type":"image/png"})",
       R"({"type":"file_url","url":"data:image/png;base64,Q Q=","media_type":"image/png"})"},
  };
  for (const auto& [given, held] : cases) {
    // Names the input in any failure below, since all rows share the same assertions.
    SCOPED_TRACE(given);
    json::Expected<ContentPart> from_text = read_content_part_text(given);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
    EXPECT_EQ(content_part_to_json(*from_text), held);
    // The same text now goes through the parser and the value reader, which must rewrite data URLs
    // and base64 just as the text reader does.
    json::Expected<json::Value> value = json::parse(given);
    ASSERT_TRUE(value.has_value());
    json::Expected<ContentPart> from_value = read_content_part(*value);
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(content_part_to_json(*from_value), held);
  }
}

}  // namespace
}  // namespace qelvo::core
