#pragma once

// The prompt of a call as Gemini's "contents" and "systemInstruction". The Gemini API and Vertex
// AI send the same contents. The conversion is total: what Gemini cannot take is left out.

#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::google {

struct GooglePrompt {
  json::Array contents;                           // {"role": "user"|"model", "parts": [...]}
  std::optional<json::Value> system_instruction;  // {"parts": [...]}, only leading system text
};

// One content per message at most, in message order, never merged. Only system messages before
// the first other message become the system instruction; later ones are dropped. Assistant turns
// carry their thought signatures back, and the calls and results of Google's own tools
// (provider-executed) go back as "executableCode" and "codeExecutionResult", "toolCall" and
// "toolResponse" parts; those of another provider's tools are left out.
[[nodiscard]] GooglePrompt convert_google_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

}  // namespace qelvo::providers::google
