#pragma once

// The generateContent body, shared by the generate and stream calls of the Gemini API and of
// Vertex AI. The builder is pure; it fails only for a schema Gemini cannot express (a recursive
// or dangling reference), and otherwise Gemini judges the values.

#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "providers/google/convert.hpp"

namespace qelvo::providers::google {

struct GoogleRequest {
  json::Value body;  // "contents", "systemInstruction", "generationConfig", "tools", "toolConfig"
  std::vector<core::Warning> warnings;  // those of the tool preparation, in its order
};

// Reads the prompt, the sampling settings, the response format, the tools and the tool choice.
// Reasoning effort, provider options and body overrides are not part of a Gemini request.
// A file part goes as `files` says, or fails the call.
[[nodiscard]] core::Result<GoogleRequest> build_google_request(
    std::string_view model_id, const core::CallOptions& options,
    const FileRules& files = kGeminiFiles);

// The same body; Vertex calls report no warnings.
[[nodiscard]] core::Result<json::Value> build_vertex_request(std::string_view model_id,
                                                             const core::CallOptions& options);

}  // namespace qelvo::providers::google
