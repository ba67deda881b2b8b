#pragma once
// The Converse form of a prompt: system blocks and user / assistant messages, with image and
// document blocks for file content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::bedrock::detail {

struct BedrockPrompt {
  std::vector<json::Value> system;
  std::vector<json::Value> messages;
  std::vector<core::Warning> warnings;
};

// Never fails: parts a message cannot carry are dropped, and a message left with no content is
// left out with a warning (Converse refuses it).
[[nodiscard]] BedrockPrompt convert_bedrock_prompt(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

// Appends one image or document block for base64 `data` of `media_type` to `blocks`; an unnamed
// document advances `document_counter` and takes its number.
void convert_bedrock_file_part(std::string_view data, std::string_view media_type,
                               const std::optional<std::string>& filename,
                               const std::optional<json::Value>& provider_options,
                               json::Array& blocks, std::uint32_t& document_counter);

}  // namespace qelvo::providers::bedrock::detail
