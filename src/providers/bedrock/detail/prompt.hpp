#pragma once
// The Converse form of a prompt: system blocks and user / assistant messages, with image and
// document blocks for file content.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"
#include "provider_utils/adapter/file_part.hpp"

namespace qelvo::providers::bedrock::detail {

// The provider's name in the warnings and refusals of its request.
inline constexpr std::string_view kProvider = "Bedrock";

struct BedrockPrompt {
  std::vector<json::Value> system;
  std::vector<json::Value> messages;
  std::vector<std::size_t> origins;  // the prompt index each of `messages` begins with
  std::vector<core::Warning> warnings;
};

// Fails for a file part Converse cannot take, and for a part with no place where it stands
// (adapter::refuse_misplaced_parts). A result of the caller's tools given in an assistant message
// opens the user message after it, warned about; a system message within the conversation joins
// the one system list, warned about; a message left with no content is left out with a warning
// (Converse refuses it).
[[nodiscard]] core::Result<BedrockPrompt> convert_bedrock_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

// The image, video, audio or document block of a file, its bytes inline or at an s3:// location;
// an unnamed document advances `document_counter` and takes its number.
[[nodiscard]] adapter::FilePartForm bedrock_file_form(const adapter::FilePart& file,
                                                      std::uint32_t& document_counter);

}  // namespace qelvo::providers::bedrock::detail
