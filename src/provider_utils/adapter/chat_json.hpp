#pragma once
// Small pieces of chat request bodies that several providers write the same way.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/content_part.hpp"
#include "core/types/tool.hpp"

namespace qelvo::adapter {

// The texts of every text part, joined without a separator; other parts are skipped.
[[nodiscard]] std::string joined_text(const std::vector<core::ContentPart>& parts);

// "data:<media type>;base64,<bytes>".
[[nodiscard]] std::string base64_data_url(std::string_view media_type, const core::Bytes& bytes);

// The chat-completions form of a tool choice: "auto", "none", "required", or
// {"type":"function","function":{"name":...}}.
[[nodiscard]] json::Value function_tool_choice(const core::ToolChoice& choice);

}  // namespace qelvo::adapter
