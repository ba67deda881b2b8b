#pragma once

// The generateContent body, shared by the generate and stream calls of the Gemini API and of
// Vertex AI. The builder is pure and cannot fail; Gemini judges the values.

#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::google {

struct GoogleRequest {
  json::Value body;  // "contents", "systemInstruction", "generationConfig", "tools", "toolConfig"
  std::vector<core::Warning> warnings;  // those of the tool preparation, in its order
};

// Reads the prompt, the sampling settings, the response format, the tools and the tool choice.
// Reasoning effort, provider options and body overrides are not part of a Gemini request.
[[nodiscard]] GoogleRequest build_google_request(std::string_view model_id,
                                                 const core::CallOptions& options);

// The same body; Vertex calls report no warnings.
[[nodiscard]] json::Value build_vertex_request(std::string_view model_id,
                                               const core::CallOptions& options);

}  // namespace qelvo::providers::google
