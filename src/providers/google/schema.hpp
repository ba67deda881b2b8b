#pragma once

// Gemini takes schemas in a smaller, OpenAPI-style form than JSON Schema: a fixed set of
// keywords, "nullable" in place of "null" types and null alternatives, "enum" in place of
// "const". This is the rewrite, used for response schemas and function parameters alike, and the
// choice between it and the plain JSON Schema that Gemini takes as well.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::google {

// The most that inlining references may add to the schemas of one request: the JSON text of the
// schemas they name, summed over every expansion of every schema the request carries (each
// tool's parameters and the response schema together). Gemini serves only schemas far smaller
// than this (its constrained decoding refuses schemas with too many states long before), and a
// schema generated from a large data model, with every reference expanded, stays well under it.
// One schema whose references reach further is one that doubles at each step, and is sent as JSON
// Schema instead; a request whose schemas together reach further is refused, since a few hundred
// small schemas would otherwise build a request of hundreds of megabytes.
inline constexpr std::size_t kMaxExpandedSchemaBytes = std::size_t{1} << 20;

// What one API's schema form takes where the APIs differ. Both take the keywords of Gemini's
// Schema; Vertex AI's takes "additionalProperties" too, with any value. The Gemini API's has no
// such keyword (its service refuses the name, `false` included), and an object there admits only
// the properties it lists: `false` says what the form means already and goes as nothing, while a
// schema that allows more properties goes as JSON Schema, which takes it.
struct SchemaRules {
  std::string_view provider;  // named in warnings and errors
  bool additional_properties;
};

inline constexpr SchemaRules kGeminiSchemas{"Gemini", false};
inline constexpr SchemaRules kVertexSchemas{"Vertex AI", true};

// Rewrites a JSON Schema into Gemini's schema form. `root` is set for the schema as a whole and
// cleared for every nested one. JSON null means "no schema": it comes back for a null input and
// for an object schema without properties at the root, and callers leave their key out for it.
// The keywords of Gemini's Schema are kept (type, format, title, description, nullable, enum,
// default, example, the string, number, array and object limits, pattern, required,
// propertyOrdering, properties, items, anyOf, additionalProperties where `rules` have it); others
// are dropped; "oneOf" goes out as "anyOf"; local references are replaced by the schemas they name;
// an enum is of type "string", its values other than strings written as their JSON text. Fails
// for a reference that names nothing (invalid argument), for a recursive or external one
// (unsupported functionality), and for references that expand the schema past
// kMaxExpandedSchemaBytes (invalid argument).
[[nodiscard]] core::Result<json::Value> convert_json_schema_to_gemini(
    const json::Value& schema, bool root, const SchemaRules& rules = kGeminiSchemas);

// A schema as a request carries it: the converted form, or, where that form would hold less than
// the caller's schema (a recursive reference, "oneOf" beside "anyOf", "allOf", an
// "additionalProperties" the API's form does not take) or would be too large (references that
// expand past the bound), the caller's schema unchanged for the JSON Schema member
// ("responseJsonSchema", "parametersJsonSchema").
struct GeminiSchema {
  json::Value schema;  // null: no schema (the converted form of an empty object schema)
  bool json_schema = false;
};

// The schemas of one request, prepared one by one. They share the bound on what inlining may add
// (kMaxExpandedSchemaBytes over all of them) and the warnings for the keywords the converted form
// drops: one per keyword for the whole request, naming the first place it was dropped from and
// how many others there were. A schema sent as JSON Schema drops nothing and adds nothing.
class RequestSchemas {
 public:
  explicit RequestSchemas(const SchemaRules& rules = kGeminiSchemas) : rules_(rules) {}

  // `path` names the schema in warnings and errors ("tools[0].input_schema"). Fails as the
  // conversion does, unless the conversion had already met what makes the schema go as JSON
  // Schema when it failed (a recursive reference is itself one such thing): that schema is then
  // sent unchanged, a broken reference in it included. Fails too, with invalid argument, once the
  // schemas prepared so far inline more than kMaxExpandedSchemaBytes together.
  [[nodiscard]] core::Result<GeminiSchema> prepare(const json::Value& schema,
                                                   std::string_view path);

  // The response schema ("response_format.schema"), prepared as above, but for an object closed
  // to every property on an API whose form cannot say so: without a schema the answer could be
  // any JSON, so that one goes as JSON Schema. (As a tool's parameters it is no parameters.)
  [[nodiscard]] core::Result<GeminiSchema> prepare_response(const json::Value& schema);

  // The Unsupported warning of each keyword dropped so far, in the order first met.
  [[nodiscard]] std::vector<core::Warning> warnings() const;

  [[nodiscard]] const SchemaRules& rules() const noexcept { return rules_; }

  struct Dropped {
    std::string keyword;
    std::string first_path;  // "tools[0].input_schema.properties.age.exclusiveMinimum"
    std::size_t count = 0;
  };

 private:
  [[nodiscard]] core::Result<GeminiSchema> prepare_as(const json::Value& schema,
                                                      std::string_view path, bool response);

  const SchemaRules& rules_;
  std::size_t expanded_bytes_ = 0;
  std::vector<Dropped> dropped_;
};

// One schema prepared alone, as the only schema of its request.
[[nodiscard]] core::Result<GeminiSchema> prepare_gemini_schema(
    const json::Value& schema, const SchemaRules& rules = kGeminiSchemas);

}  // namespace qelvo::providers::google
