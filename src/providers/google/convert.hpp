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
#include "provider_utils/adapter/part_signature.hpp"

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

// The signatures each API takes back as its own: those its answers gave, filed under its metadata
// key. Nothing Google publishes says that a signature of one API is valid on the other, so each
// takes only its own; the other's parts go without theirs, and an unsigned call of the current
// turn gets the placeholder below, which both take.
inline constexpr std::string_view kGeminiSignatureMembers[] = {"google"};
inline constexpr adapter::SignatureFamily kGeminiSignatures{"Gemini", kGeminiSignatureMembers};
inline constexpr std::string_view kVertexSignatureMembers[] = {"googleVertex"};
inline constexpr adapter::SignatureFamily kVertexSignatures{"Vertex AI", kVertexSignatureMembers};

// The thought signature Google's thought-signatures documentation gives for a function call that
// no Gemini model made (one injected by the caller or carried over from another model): Gemini 3
// refuses a function call of the current turn without a signature ("Function call ... is missing
// a thought_signature"), and this value tells the validator to let it pass.
inline constexpr std::string_view kSkipSignatureValidator = "skip_thought_signature_validator";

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
// reference `files` takes). A signature goes back only to the API of `signatures` that made it
// (adapter/part_signature.hpp); another's is left out with one warning for the call.
[[nodiscard]] core::Result<GooglePrompt> convert_google_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt,
    const FileRules& files = kGeminiFiles,
    const adapter::SignatureFamily& signatures = kGeminiSignatures);

// Gives the placeholder signature to the function calls of the current turn (the contents after
// the last user content that is not only function responses) in each model content whose first
// function call carries no signature: a step that Gemini made signs its first call, as Google's
// documentation says (the parallel calls after it go unsigned), so a step whose first call is
// unsigned was made elsewhere. A call that has a signature keeps it.
void sign_unsigned_calls(json::Array& contents);

}  // namespace qelvo::providers::google
