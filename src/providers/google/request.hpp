#pragma once

// The generateContent body, shared by the generate and stream calls of the Gemini API and of
// Vertex AI. The builder is pure; it fails only for a schema Gemini cannot express (a recursive
// or dangling reference), and otherwise Gemini judges the values.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "providers/google/convert.hpp"
#include "providers/google/schema.hpp"

namespace qelvo::providers::google {

struct GoogleRequest {
  json::Value body;  // "contents", "systemInstruction", "generationConfig", "tools", "toolConfig"
  // Those of the reasoning effort, the response format, the provider options, the tool
  // preparation and the schema keywords left out, in that order.
  std::vector<core::Warning> warnings;
};

// Reads the prompt, the sampling settings, the reasoning effort (as "thinkingConfig" on the
// models that think; see thinking_config), the response format, the tools and the tool choice,
// and applies the body overrides last. The members under "google" are checked first: none of the
// call, a message or a tool is read, so each key given there is warned about, and a part's
// (also under "googleVertex") is read as detail/option_members.hpp declares. A file part goes as
// `files` says, or fails the call. The schemas of the request (the response schema and every
// tool's) are prepared together under `schemas` (see RequestSchemas), and the call fails when they
// inline too much together. A response format's name and description go into its schema's root as
// "title" and "description". Signatures go back to the API of `signatures` that made them, and on
// a Gemini 3 model the unsigned function calls of the current turn get the placeholder
// (sign_unsigned_calls).
[[nodiscard]] core::Result<GoogleRequest> build_google_request(
    std::string_view model_id, const core::CallOptions& options,
    const FileRules& files = kGeminiFiles, const SchemaRules& schemas = kGeminiSchemas,
    const adapter::SignatureFamily& signatures = kGeminiSignatures);

// The same body and warnings for Vertex AI, whose members under "vertex" (of the call, a message,
// a part, a tool) hold no key it reads: each one given there is warned about too.
[[nodiscard]] core::Result<GoogleRequest> build_vertex_request(std::string_view model_id,
                                                               const core::CallOptions& options);

// The "thinkingConfig" of a reasoning effort, or none with a warning when the model takes none.
// Gemini 3 models take a level: "minimal", "low", "medium", "high" as named ("xhigh" is sent
// "high"), and "none" as "minimal" with a Compatibility warning, since they cannot stop thinking.
// Gemini 2.5 models take a token budget: "none" 0 (Gemini 2.5 Pro cannot stop thinking and gets
// its least, 128, with a Compatibility warning), "minimal" 512, "low" 2048, "medium" 8192, "high"
// 16384 and "xhigh" 24576, the most every 2.5 model takes. Older models get nothing and an
// Unsupported "reasoning" warning.
[[nodiscard]] std::optional<json::Value> thinking_config(std::string_view model_id,
                                                         core::ReasoningEffort effort,
                                                         std::vector<core::Warning>& warnings);

}  // namespace qelvo::providers::google
