#pragma once

// Gemini takes schemas in a smaller, OpenAPI-style form than JSON Schema: a fixed set of
// keywords, "nullable" in place of "null" types and null alternatives, "enum" in place of
// "const". This is the rewrite, used for response schemas and function parameters alike, and the
// choice between it and the plain JSON Schema that Gemini takes as well.

#include <cstddef>

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::providers::google {

// The most that inlining references may add to a schema: the JSON text of the schemas they name,
// summed over every expansion. Gemini serves only schemas far smaller than this (its constrained
// decoding refuses schemas with too many states long before), and a schema generated from a large
// data model, with every reference expanded, stays well under it; a schema whose references reach
// further is one that doubles at each step, and is sent as JSON Schema instead.
inline constexpr std::size_t kMaxExpandedSchemaBytes = std::size_t{1} << 20;

// Rewrites a JSON Schema into Gemini's schema form. `root` is set for the schema as a whole and
// cleared for every nested one. JSON null means "no schema": it comes back for a null input and
// for an object schema without properties at the root, and callers leave their key out for it.
// Keywords Gemini does not take are dropped; "oneOf" goes out as "anyOf"; local references are
// replaced by the schemas they name; enum values other than strings are written as their JSON
// text, in a schema of type "string". Fails for a reference that names nothing (invalid
// argument), for a recursive or external one (unsupported functionality), and for references that
// expand the schema past kMaxExpandedSchemaBytes (invalid argument).
[[nodiscard]] core::Result<json::Value> convert_json_schema_to_gemini(const json::Value& schema,
                                                                      bool root);

// A schema as a request carries it: the converted form, or, where that form would hold less than
// the caller's schema (a recursive reference, "oneOf" beside "anyOf", "allOf") or would be too
// large (references that expand past the bound), the caller's schema unchanged for the JSON Schema
// member ("responseJsonSchema", "parametersJsonSchema").
struct GeminiSchema {
  json::Value schema;  // null: no schema (the converted form of an empty object schema)
  bool json_schema = false;
};

// Fails as the conversion does, unless the conversion had already met what makes the schema go
// as JSON Schema when it failed (a recursive reference is itself one such thing): that schema is
// then sent unchanged, a broken reference in it included.
[[nodiscard]] core::Result<GeminiSchema> prepare_gemini_schema(const json::Value& schema);

}  // namespace qelvo::providers::google
