#pragma once

// The prompt of a call as Gemini's "contents" and "systemInstruction". The Gemini API and Vertex
// AI send the same contents, but for the files they take by reference (`FileRules`). A file part
// an API cannot take fails the conversion; nothing the caller gives is left out.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::google {

// What an API of the protocol takes as a "fileData" part: URLs of the given schemes, and the
// entry of a file reference under its own key. Inline content goes as "inlineData" on both.
struct FileRules {
  std::string_view provider;                    // named in the errors
  std::string_view reference_key;               // the file reference's entry: a file URI
  std::array<std::string_view, 2> url_schemes;  // "" for none
  std::string_view url_kinds;                   // what the error says the API takes
};

// The Gemini API reads files by https URL: its Files API URIs, YouTube videos and public or
// signed https URLs.
inline constexpr FileRules kGeminiFiles{
    "Gemini",
    "google",
    {"https://", ""},
    "https URLs (Files API URIs, YouTube videos, public or signed https URLs)"};
// Vertex AI reads Cloud Storage objects and https URLs.
inline constexpr FileRules kVertexFiles{
    "Vertex AI", "vertex", {"gs://", "https://"}, "gs:// and https:// URLs"};

struct GooglePrompt {
  json::Array contents;                           // {"role": "user"|"model", "parts": [...]}
  std::optional<json::Value> system_instruction;  // {"parts": [...]}: every system text
  std::vector<core::Warning> warnings;            // what went elsewhere than it stood, or not
};

// One content per message, in message order, never merged, but for an assistant message that
// holds results of the caller's tools: they go as function responses in a user turn right after
// the model turn with their calls (that of an earlier message, too), warned about (a user
// message's stay where they stand). The texts of every system
// message make the system instruction; one after the first other message is warned about. Tool
// calls and reasoning in a user message, and anything but text in a system message, fail the
// conversion. Assistant turns carry their thought signatures back, and the calls and results of
// Google's own tools (provider-executed) go back as "executableCode" and "codeExecutionResult",
// "toolCall" and "toolResponse" parts; those of another provider's tools are left out with a
// warning. A file part goes as "inlineData" (inline content) or "fileData" (a URL or a file
// reference `files` takes).
[[nodiscard]] core::Result<GooglePrompt> convert_google_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    const FileRules& files = kGeminiFiles);

}  // namespace qelvo::providers::google
