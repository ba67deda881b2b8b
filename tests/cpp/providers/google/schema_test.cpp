/*
 * Pins down how a JSON Schema becomes what goes out to Gemini or Vertex AI. The bare conversion
 * rewrites keywords, inlines local references and fails on what it cannot express. The prepare
 * step builds on the same rules, but sends the caller's schema unchanged as JSON Schema where the
 * converted form would lose too much. `RequestSchemas` does this for all schemas of one request,
 * and so carries state from call to call: the dropped keywords to warn about and the bytes inlined
 * so far. Results are compared as written text, so key order is part of what is tested.
 */
#include "providers/google/schema.hpp"

#include <string>

#include <gtest/gtest.h>

#include "google_fixture.hpp"

namespace qelvo::providers::google {
namespace {

using testing::compact;
using testing::parse;

struct SchemaCase {
  const char* input;
  // The flag matters for objects that list no properties: `{"type":"object","properties":{}}`
  // gives null with true and `{"type":"object"}` with false.
  bool root;
  const char* expected;
};

class SchemaConversion : public ::testing::TestWithParam<SchemaCase> {};

// Runs once per row of the table below. The output is compared as text, so a row fails when the
// right keys come out in another order.
TEST_P(SchemaConversion, GivesGeminiForm) {
  const SchemaCase& c = GetParam();
  core::Result<json::Value> converted = convert_json_schema_to_gemini(parse(c.input), c.root);
  // ASSERT ends the test on a failed conversion, so the next line never dereferences a Result that
  // holds an error.
  ASSERT_TRUE(converted) << c.input << ": " << converted.error().to_string();
  // The expected text goes through `compact` because many rows spread it over several indented
  // lines, while the written value has no such spacing.
  EXPECT_EQ(json::write(*converted), compact(c.expected)) << c.input;
}

// Some rows look alike but differ in shape. A null alternative beside one other schema merges that
// schema into its parent: string and null give `"nullable":true,"type":"string"`. With two others
// left the `anyOf` stays, and a type list keeps its `anyOf` even for one type. The place of `enum`
// depends on the input: before `type` when it came from `const` or the input has no `type`, after
// it when the input has its own `type` and no `const`. Keywords holding the wrong kind of value,
// such as `"oneOf":"bad"`, vanish without an error.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaConversion,
    ::testing::Values(
        // Object schemas without properties are no schema at the root, a bare object below it.
        SchemaCase{R"({"type":"object","properties":{}})", true, "null"},
        SchemaCase{R"({"type":"object","properties":{}})", false, R"({"type":"object"})"},
        SchemaCase{R"({"type":"object","title":"t","nullable":true})", false,
                   R"({"type":"object","title":"t","nullable":true})"},
        SchemaCase{R"({"type":"object","description":"d","required":["a"]})", true, "null"},
        SchemaCase{R"({"type":"object","description":"d","required":["a"]})", false,
                   R"({"description":"d","type":"object"})"},
        SchemaCase{R"({"type":"object","properties":{},"additionalProperties":false})", true,
                   "null"},
        SchemaCase{R"({"type":["object"]})", true, R"({"anyOf":[{"type":"object"}]})"},
        SchemaCase{"{}", true, "{}"}, SchemaCase{"null", true, "null"},
        SchemaCase{"true", false, R"({"type":"boolean","properties":{}})"},
        SchemaCase{"false", true, R"({"type":"boolean","properties":{}})"},
        SchemaCase{R"("s")", true, R"("s")"}, SchemaCase{"[1,{}]", true, "[1,{}]"},
        // Type lists and null alternatives become "nullable".
        SchemaCase{R"({"type":["string","null"]})", true,
                   R"({"anyOf":[{"type":"string"}],"nullable":true})"},
        SchemaCase{R"({"type":["null"]})", true, R"({"type":"null"})"},
        SchemaCase{R"({"type":[]})", true, R"({"type":"null"})"},
        SchemaCase{R"({"anyOf":[{"type":"string"},{"type":"null"}],"description":"d"})", true,
                   R"({"description":"d","nullable":true,"type":"string"})"},
        SchemaCase{R"({"anyOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]})", true,
                   R"({"anyOf":[{"type":"string"},{"type":"integer"}],"nullable":true})"},
        SchemaCase{R"({"anyOf":[{"type":"null"}]})", true, R"({"anyOf":[],"nullable":true})"},
        SchemaCase{R"({"anyOf":[{"type":"string","title":"t"},{"type":"number"}]})", true,
                   R"({"anyOf":[{"type":"string","title":"t"},{"type":"number"}]})"},
        // "const" is a one-value enum; an explicit enum replaces it in its place. An enum is of
        // type string, whether its values are strings or not.
        SchemaCase{R"({"const":"x"})", true, R"({"enum":["x"],"type":"string"})"},
        SchemaCase{R"({"enum":["a","b"],"description":"d"})", false,
                   R"({"description":"d","enum":["a","b"],"type":"string"})"},
        SchemaCase{R"({"enum":["y","z"],"type":"string","const":"x"})", true,
                   R"({"enum":["y","z"],"type":"string"})"},
        // Keys come out in the table's order; every keyword of Gemini's Schema is kept, the
        // others disappear.
        SchemaCase{R"({"minLength":1,"type":"string","description":"d","title":"t",
                      "default":"x","pattern":"p","maximum":3,"exclusiveMaximum":4,
                      "$comment":"c","maxLength":9,"example":"e","examples":["e"]})",
                   true,
                   R"({"description":"d","type":"string","minLength":1,"title":"t","default":"x",
                      "example":"e","maxLength":9,"pattern":"p","maximum":3})"},
        SchemaCase{R"({"type":"array","items":{"type":"number","minimum":0,"multipleOf":2},
                      "minItems":1,"maxItems":3,"uniqueItems":true,"nullable":true})",
                   true,
                   R"({"type":"array","items":{"type":"number","minimum":0},"nullable":true,
                      "minItems":1,"maxItems":3})"},
        SchemaCase{R"({"type":"object","properties":{"a":{"type":"integer"}},"minProperties":1,
                      "maxProperties":2,"propertyOrdering":["a"],"patternProperties":{}})",
                   true,
                   R"({"type":"object","properties":{"a":{"type":"integer"}},"minProperties":1,
                      "maxProperties":2,"propertyOrdering":["a"]})"},
        SchemaCase{R"({"type":"object","properties":{"b":{"type":"object"},
                      "a":{"type":"array","items":{"type":"string","format":"date"}}},
                      "required":["a"],"additionalProperties":false})",
                   true,
                   R"({"required":["a"],"type":"object","properties":{"b":{"type":"object"},
                      "a":{"type":"array","items":{"format":"date","type":"string"}}}})"},
        SchemaCase{R"({"items":[{"type":"string","title":"t"}]})", false,
                   R"({"items":[{"type":"string","title":"t"}]})"},
        SchemaCase{R"({"items":null})", false, R"({"items":null})"},
        SchemaCase{R"({"allOf":[{"const":"a"}],"oneOf":"bad","properties":[]})", true,
                   R"({"allOf":[{"enum":["a"],"type":"string"}]})"},
        // Enum values other than strings go out as their text, in a string schema.
        SchemaCase{R"({"type":"integer","enum":[1,2,3],"description":"d"})", true,
                   R"({"description":"d","type":"string","enum":["1","2","3"]})"},
        SchemaCase{R"({"const":2.5})", false, R"({"enum":["2.5"],"type":"string"})"},
        SchemaCase{R"({"enum":["a",true,null]})", false,
                   R"({"enum":["a","true"],"type":"string","nullable":true})"},
        // "oneOf" goes out as "anyOf", null alternatives included; "anyOf" wins over it.
        SchemaCase{R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", true,
                   R"({"anyOf":[{"type":"string"},{"type":"integer"}]})"},
        SchemaCase{R"({"oneOf":[{"type":"string"},{"type":"null"}]})", true,
                   R"({"nullable":true,"type":"string"})"},
        SchemaCase{R"({"anyOf":[{"type":"string"}],"oneOf":[{"type":"integer"}]})", true,
                   R"({"anyOf":[{"type":"string"}]})"},
        // Local references are replaced by what they name; the referring keywords win.
        SchemaCase{R"({"type":"object","properties":{
                      "pet":{"oneOf":[{"$ref":"#/$defs/Cat"},{"$ref":"#/definitions/Dog"}]},
                      "owner":{"$ref":"#/$defs/Person","description":"who"}},
                      "$defs":{"Cat":{"type":"object","properties":{"meows":{"type":"boolean"}}},
                        "Person":{"type":"string","description":"a name"},"Bark":{"type":"integer"}},
                      "definitions":{"Dog":{"type":"object","properties":{"barks":{"$ref":"#/$defs/Bark"}}}}})",
                   true,
                   R"({"type":"object","properties":{
                      "pet":{"anyOf":[{"type":"object","properties":{"meows":{"type":"boolean"}}},
                        {"type":"object","properties":{"barks":{"type":"integer"}}}]},
                      "owner":{"description":"who","type":"string"}}})"},
        SchemaCase{
            R"({"$ref":"#/$defs/A","$defs":{"A":{"$ref":"#/$defs/B"},"B":{"type":"string"}}})",
            true, R"({"type":"string"})"},
        SchemaCase{
            R"({"type":"object","properties":{"a/b":{"type":"integer"},"c":{"$ref":"#/properties/a~1b"}}})",
            true,
            R"({"type":"object","properties":{"a/b":{"type":"integer"},"c":{"type":"integer"}}})"},
        SchemaCase{R"({"items":{"$ref":"#/$defs/Item"},"$defs":{"Item":{"type":"object"}}})", false,
                   R"({"items":{"type":"object"}})"}));

// A plain TEST may share the name with the table above because the instantiated suite is
// registered as `Table/SchemaConversion`.
TEST(SchemaConversion, RefusesReferencesGeminiCannotExpress) {
  // The first two inputs recurse: `Node` is met again while it is itself being expanded, and `#`
  // names the root that is being converted when `child` is reached. The other two name something
  // absent and something outside the schema. The absent one is an invalid argument, the rest are
  // unsupported functionality.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"type":"object","properties":{"next":{"$ref":"#/$defs/Node"}},
          "$defs":{"Node":{"type":"object","properties":{"next":{"$ref":"#/$defs/Node"}}}}})",
       R"(unsupported functionality: schema reference "#/$defs/Node" is recursive; Gemini takes no recursive schemas)"},
      {R"({"type":"object","properties":{"child":{"$ref":"#"}}})",
       R"(unsupported functionality: schema reference "#" is recursive; Gemini takes no recursive schemas)"},
      {R"({"anyOf":[{"$ref":"#/$defs/Missing"}]})",
       R"(invalid argument: schema reference "#/$defs/Missing" names nothing in the schema)"},
      {R"({"items":{"$ref":"https://example.com/item.json"}})",
       R"(unsupported functionality: schema reference "https://example.com/item.json": Gemini schemas take only references into the same schema)"},
  };
  for (const Case& c : cases) {
    core::Result<json::Value> converted = convert_json_schema_to_gemini(parse(c.input), true);
    ASSERT_FALSE(converted) << c.input;
    // The whole message is compared, so it must quote the reference just as the schema writes it.
    EXPECT_EQ(converted.error().to_string(), c.error);
  }
}

// The bare conversion is more lenient than the prepare step. Given `allOf`, or `oneOf` beside
// `anyOf`, it still returns a schema, as the table above shows, though the second loses its
// `oneOf`. The prepare step sends the original for both.
TEST(SchemaConversion, SendsWhatTheConvertedFormCannotHoldAsJsonSchema) {
  struct Case {
    const char* input;
    // Tells which form was chosen. When it is true, `expected` is null and the schema must come
    // back as it went in.
    bool json_schema;
    const char* expected;  // the schema sent; the input itself for JSON Schema
  } cases[] = {
      // Recursion, and "oneOf" beside "anyOf", "allOf" at any depth: the caller's schema as it is.
      {R"({"type":"object","properties":{"next":{"$ref":"#/$defs/Node"}},
          "$defs":{"Node":{"type":"object","properties":{"next":{"$ref":"#/$defs/Node"}}}}})",
       true, nullptr},
      {R"({"type":"object","properties":{"v":{"anyOf":[{"type":"string"}],
          "oneOf":[{"minLength":1},{"maxLength":0}]}}})",
       true, nullptr},
      {R"({"type":"object","properties":{"v":{"allOf":[{"type":"string"},{"minLength":2}]}}})",
       true, nullptr},
      // Everything else keeps the converted form.
      {R"({"type":"object","properties":{"n":{"$ref":"#/$defs/N"}},"$defs":{"N":{"enum":[1,2]}}})",
       false, R"({"type":"object","properties":{"n":{"enum":["1","2"],"type":"string"}}})"},
      {R"({"oneOf":[{"type":"string"},{"type":"null"}]})", false,
       R"({"nullable":true,"type":"string"})"},
      {R"({"type":"object","properties":{}})", false, "null"},
  };
  for (const Case& c : cases) {
    core::Result<GeminiSchema> prepared = prepare_gemini_schema(parse(c.input));
    ASSERT_TRUE(prepared) << c.input << ": " << prepared.error().to_string();
    EXPECT_EQ(prepared->json_schema, c.json_schema) << c.input;
    // The input is compacted too, since it may span lines. A schema that converts to nothing is a
    // null value here, written as `null`, and still counts as the converted form.
    EXPECT_EQ(json::write(prepared->schema), compact(c.expected ? c.expected : c.input)) << c.input;
  }
  // A broken schema stays an error in either form.
  EXPECT_EQ(
      prepare_gemini_schema(parse(R"({"anyOf":[{"$ref":"#/$defs/Missing"}]})")).error().to_string(),
      R"(invalid argument: schema reference "#/$defs/Missing" names nothing in the schema)");
  // Falling back to JSON Schema rescues a recursive schema but not this one: a reference out of
  // the schema is refused by the prepare step as well.
  EXPECT_FALSE(prepare_gemini_schema(parse(R"({"items":{"$ref":"https://example.com/i.json"}})")));
}

// Definitions that each name the next one twice, without a cycle: `levels` of them double the
// expanded schema at every level, down to a string.
json::Value doubling_schema(int levels) {
  // The text grows by one definition per level while the expansion doubles. With `levels` at 1,
  // `L0` names `L1` twice and gives 2 leaves; at 10 there are 2^10 = 1024. This makes a huge
  // expansion cheap to build.
  json::Object defs;
  for (int i = 0; i < levels; ++i) {
    // Definition i points to i + 1, so references run one way and can never form a cycle. A cycle
    // would be refused as recursion before the size bound was tested.
    const std::string next = "#/$defs/L" + std::to_string(i + 1);
    defs.set("L" + std::to_string(i),
             parse(R"({"type":"object","properties":{"a":{"$ref":")" + next +
                   R"("},"b":{"$ref":")" + next + R"("}},"required":["a","b"]})"));
  }
  // The last pass of the loop, with i = levels - 1, refers to this name. Without the definition
  // the schema would fail for a reference that names nothing.
  defs.set("L" + std::to_string(levels), parse(R"({"type":"string","description":"leaf"})"));
  json::Object schema;
  // The root is itself a reference, so expanding `L0` counts as the first of 1 + 2 + 4 + ... +
  // 2^levels expansions.
  schema.set("$ref", "#/$defs/L0");
  schema.set("$defs", std::move(defs));
  return schema;
}

// Checks both sides of the size bound: a schema below it is inlined, and schemas above it are sent
// with their references intact.
TEST(SchemaConversion, ReferencesExpandOnlyWithinTheBound) {
  // 2,047 expansions, some 170 KB: inlined whole.
  core::Result<GeminiSchema> small = prepare_gemini_schema(doubling_schema(10));
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_FALSE(small->json_schema);
  const std::string text = json::write(small->schema);
  std::size_t leaves = 0;
  // The quotes are part of the search text, so only the whole string value is counted. Starting
  // again at `at + 1` keeps the search from finding the same match forever.
  for (std::size_t at = text.find("\"leaf\""); at != std::string::npos;
       at = text.find("\"leaf\"", at + 1))
    ++leaves;
  // Ten doublings give 2^10 leaves. A smaller count would mean that a repeated reference was
  // dropped or not expanded a second time.
  EXPECT_EQ(leaves, 1024u);
  // 1 << 20 is 1048576, the number of bytes named in the refusal further down.
  EXPECT_LT(text.size(), std::size_t{1} << 20);

  // Past the bound, however far past (2^64 leaves here): the schema goes unchanged as JSON
  // Schema, and the conversion alone refuses it, saying why.
  for (int levels : {15, 64}) {
    // 15 levels make 32,768 leaves, a size that could still be built and measured afterwards. 64
    // levels could never be built, so the conversion has to stop while expanding, as soon as the
    // bound is passed.
    SCOPED_TRACE(levels);
    const json::Value schema = doubling_schema(levels);
    core::Result<GeminiSchema> prepared = prepare_gemini_schema(schema);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_TRUE(prepared->json_schema);
    // Both sides are written from values, so neither needs compacting. They match only if no
    // reference was replaced before the fallback.
    EXPECT_EQ(json::write(prepared->schema), json::write(schema));
    core::Result<json::Value> converted = convert_json_schema_to_gemini(schema, true);
    ASSERT_FALSE(converted);
    // A missing definition is reported as an invalid argument too, yet the prepare step passes
    // that error on. The kind alone therefore does not tell whether a schema falls back to JSON
    // Schema.
    EXPECT_TRUE(converted.error().is(core::CoreErrorKind::InvalidArgument));
    EXPECT_NE(converted.error().to_string().find(
                  "expands the schema past 1048576 bytes: Gemini's schema form has no references"),
              std::string::npos)
        << converted.error().to_string();
  }
}

// One object prepares several schemas and gathers their warnings by keyword. `exclusiveMinimum` is
// met at `age`, at the items of `tags` and in the response schema: one warning that names the
// first place and counts 2 others.
TEST(RequestSchemas, WarnsOncePerDroppedKeywordForTheWholeRequest) {
  RequestSchemas schemas;
  // `$schema` is left out of the converted form as well, but the expected warnings do not mention
  // it.
  ASSERT_TRUE(schemas.prepare(parse(R"({"type":"object","$schema":"x","properties":{
      "age":{"type":"integer","exclusiveMinimum":0},
      "tags":{"type":"array","items":{"type":"string","exclusiveMinimum":1},"uniqueItems":true}}})"),
                              "tools[0].input_schema"));
  // The dropped keyword sits in a definition and is reached through the root's reference. It adds
  // to the count begun by the tool schema, because the same object prepares both.
  ASSERT_TRUE(schemas.prepare(
      parse(R"({"$ref":"#/$defs/A","$defs":{"A":{"type":"number","exclusiveMinimum":2}}})"),
      "response_format.schema"));
  // Sent as JSON Schema ("allOf"): nothing of it is dropped, so nothing is warned.
  core::Result<GeminiSchema> whole =
      schemas.prepare(parse(R"({"allOf":[{"type":"string"}],"not":{}})"), "tools[1].input_schema");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->json_schema);
  EXPECT_EQ(testing::warnings_text(schemas.warnings()),
            "exclusiveMinimum: Gemini schemas have no `exclusiveMinimum` keyword: it is left out "
            "of tools[0].input_schema.properties.age.exclusiveMinimum and 2 other places | "
            "uniqueItems: Gemini schemas have no `uniqueItems` keyword: it is left out of "
            "tools[0].input_schema.properties.tags.uniqueItems");
  // A second object begins with no warnings. Its argument chooses Vertex AI, which changes the
  // name in the message. The path counts alternatives from zero, so the integer schema is
  // `anyOf[1]`.
  RequestSchemas on_vertex(kVertexSchemas);
  ASSERT_TRUE(
      on_vertex.prepare(parse(R"({"anyOf":[{"type":"string"},{"type":"integer","multipleOf":3}]})"),
                        "response_format.schema"));
  EXPECT_EQ(testing::warnings_text(on_vertex.warnings()),
            "multipleOf: Vertex AI schemas have no `multipleOf` keyword: it is left out of "
            "response_format.schema.anyOf[1].multipleOf");
}

// The same input goes through both APIs' rules. Vertex AI's form has `additionalProperties` and
// keeps its value, converting it when it is a schema: the type list inside it becomes `anyOf` with
// `nullable`. The Gemini API's form lacks the keyword, so `false` is left out and other values
// force JSON Schema.
TEST(RequestSchemas, AdditionalPropertiesAsEachApiTakesThem) {
  struct Case {
    const char* input;
    const char* gemini;  // the Gemini API's converted form; null: the input goes as JSON Schema
    const char* vertex;  // Vertex AI's converted form
  } cases[] = {
      // `false`, at the root and below it: the Gemini API's form says it by listing properties.
      {R"({"type":"object","properties":{"a":{"type":"object","properties":{"b":{"type":"string"}},
          "additionalProperties":false},"c":{"type":"array","items":{"type":"object",
          "properties":{"d":{"type":"integer"}},"additionalProperties":false}}},
          "additionalProperties":false})",
       R"({"type":"object","properties":{"a":{"type":"object","properties":{"b":{"type":"string"}}},
          "c":{"type":"array","items":{"type":"object","properties":{"d":{"type":"integer"}}}}}})",
       R"({"type":"object","properties":{"a":{"type":"object","properties":{"b":{"type":"string"}},
          "additionalProperties":false},"c":{"type":"array","items":{"type":"object",
          "properties":{"d":{"type":"integer"}},"additionalProperties":false}}},
          "additionalProperties":false})"},
      {R"({"anyOf":[{"$ref":"#/$defs/P"},{"type":"null"}],"$defs":{"P":{"type":"object",
          "properties":{"n":{"type":"string"}},"additionalProperties":false}}})",
       R"({"nullable":true,"type":"object","properties":{"n":{"type":"string"}}})",
       R"({"nullable":true,"type":"object","properties":{"n":{"type":"string"}},
          "additionalProperties":false})"},
      // An object closed to every property: no schema at the root, a bare object below it.
      {R"({"type":"object","properties":{"e":{"type":"object","properties":{},
          "additionalProperties":false}}})",
       R"({"type":"object","properties":{"e":{"type":"object"}}})",
       R"({"type":"object","properties":{"e":{"type":"object","properties":{},
          "additionalProperties":false}}})"},
      {R"({"type":"object","properties":{},"required":[],"additionalProperties":false})", "null",
       R"({"required":[],"type":"object","properties":{},"additionalProperties":false})"},
      // Any other value is more than the Gemini API's form holds, at any depth.
      {R"({"type":"object","additionalProperties":true})", nullptr,
       R"({"type":"object","additionalProperties":true})"},
      {R"({"type":"object","additionalProperties":{"type":["integer","null"],"title":"n"}})",
       nullptr,
       R"({"type":"object","additionalProperties":{"anyOf":[{"type":"integer"}],"nullable":true,
           "title":"n"}})"},
      {R"({"type":"object","properties":{"m":{"type":"object","additionalProperties":{}}},
          "additionalProperties":false})",
       nullptr,
       R"({"type":"object","properties":{"m":{"type":"object","additionalProperties":{}}},
          "additionalProperties":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    core::Result<GeminiSchema> gemini = prepare_gemini_schema(parse(c.input));
    ASSERT_TRUE(gemini);
    // A null `gemini` text stands for the fallback. The text `"null"` is something else: a
    // converted schema that came out as nothing.
    EXPECT_EQ(gemini->json_schema, c.gemini == nullptr);
    EXPECT_EQ(json::write(gemini->schema), compact(c.gemini == nullptr ? c.input : c.gemini));
    core::Result<GeminiSchema> vertex = prepare_gemini_schema(parse(c.input), kVertexSchemas);
    ASSERT_TRUE(vertex);
    // None of these inputs makes Vertex AI fall back, even those the Gemini API's form cannot
    // hold.
    EXPECT_FALSE(vertex->json_schema);
    EXPECT_EQ(json::write(vertex->schema), compact(c.vertex));
  }
}

// The same closed object means different things in two places. As parameters it is a function that
// takes nothing, so null says enough. As a response it is a demand for an empty object, which null
// would lose, so it goes as JSON Schema.
TEST(RequestSchemas, AResponseClosedToEveryPropertyGoesAsJsonSchemaOnTheGeminiApi) {
  const json::Value closed =
      parse(R"({"type":"object","properties":{},"additionalProperties":false})");
  RequestSchemas gemini;
  core::Result<GeminiSchema> response = gemini.prepare_response(closed);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->json_schema);
  EXPECT_EQ(json::write(response->schema), json::write(closed));
  // As parameters it is a function without any.
  core::Result<GeminiSchema> parameters = gemini.prepare(closed, "tools[0].input_schema");
  ASSERT_TRUE(parameters);
  // The object that just sent this schema as JSON Schema now converts it to null, so the choice
  // depends on the method called and not on an earlier result.
  EXPECT_TRUE(parameters->schema.is_null());
  // An empty object that is not closed is no schema in either place.
  core::Result<GeminiSchema> open = gemini.prepare_response(parse(R"({"type":"object"})"));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->schema.is_null());
  RequestSchemas vertex(kVertexSchemas);
  core::Result<GeminiSchema> on_vertex = vertex.prepare_response(closed);
  ASSERT_TRUE(on_vertex);
  // Vertex AI's converted form can say that an object is closed, so the response needs no fallback
  // there.
  EXPECT_FALSE(on_vertex->json_schema);
  // Closed behind the root's reference, as a pydantic model's schema often is.
  const json::Value referred =
      parse(R"({"$ref":"#/$defs/C","$defs":{"C":{"type":"object","additionalProperties":false}}})");
  // The root holds just a reference and its definitions, so the check has to follow `#/$defs/C` to
  // see that the object is closed. The definition also has no `properties` at all, which counts
  // the same as an empty one.
  core::Result<GeminiSchema> through_ref = gemini.prepare_response(referred);
  ASSERT_TRUE(through_ref);
  EXPECT_TRUE(through_ref->json_schema);
  // What is sent is the original with its reference and `$defs`, not the definition that was
  // looked up.
  EXPECT_EQ(json::write(through_ref->schema), json::write(referred));
}

// The bound also holds for the sum over one request. 12 levels give 4,096 leaves and about 700 KB:
// once is below 1048576 bytes, twice is above.
TEST(RequestSchemas, BoundsWhatTheWholeRequestInlines) {
  // Each of these inlines some 700 KB, under the bound alone; two of them are past it together,
  // however the request holds them.
  const json::Value schema = doubling_schema(12);
  // The free function takes no request object, so this call adds nothing to the total counted
  // below.
  core::Result<GeminiSchema> alone = prepare_gemini_schema(schema);
  ASSERT_TRUE(alone) << alone.error().to_string();
  EXPECT_FALSE(alone->json_schema);

  RequestSchemas schemas;
  ASSERT_TRUE(schemas.prepare(schema, "tools[0].input_schema"));
  // A schema with nothing to inline, and one sent as JSON Schema, add nothing.
  ASSERT_TRUE(schemas.prepare(parse(R"({"type":"string"})"), "tools[1].input_schema"));
  // This schema passes the bound by itself. It therefore goes as JSON Schema and succeeds, instead
  // of failing the request.
  ASSERT_TRUE(schemas.prepare(doubling_schema(64), "tools[2].input_schema"));
  // The same schema that was fine alone now fails because of the first tool's share. Unlike a
  // single schema past the bound, it is not sent as JSON Schema: the request gets an error.
  core::Result<GeminiSchema> past = schemas.prepare(schema, "response_format.schema");
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().is(core::CoreErrorKind::InvalidArgument));
  // The path in the message is that of the schema which crossed the bound, here the last one
  // prepared, though the first tool used up just as much.
  EXPECT_EQ(past.error().to_string(),
            "invalid argument: the schemas of this request expand past 1048576 bytes once their "
            "references are inlined (every tool's input schema and the response schema together; "
            "response_format.schema reached it): Gemini's schema form has no references, and no "
            "request inlines more than that");
}

}  // namespace
}  // namespace qelvo::providers::google
