#pragma once

// Gemini takes schemas in a smaller, OpenAPI-style form than JSON Schema: a fixed set of
// keywords, "nullable" in place of "null" types and null alternatives, "enum" in place of
// "const". This is the rewrite, used for response schemas and function parameters alike.

#include "core/json/value.hpp"
#include "core/types/error.hpp"

namespace qelvo::providers::google {

// Rewrites a JSON Schema into Gemini's schema form. `root` is set for the schema as a whole and
// cleared for every nested one. JSON null means "no schema": it comes back for a null input and
// for an object schema without properties at the root, and callers leave their key out for it.
// Keywords Gemini does not take are dropped; "oneOf" goes out as "anyOf"; local references are
// replaced by the schemas they name. Fails for a reference that names nothing (invalid argument)
// and for a recursive or external one (unsupported functionality), which Gemini cannot express.
[[nodiscard]] core::Result<json::Value> convert_json_schema_to_gemini(const json::Value& schema,
                                                                      bool root);

}  // namespace qelvo::providers::google
