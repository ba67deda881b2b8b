#pragma once

// The core prompt as the "messages" array of an xAI chat-completions request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/prompt.hpp"

namespace qelvo::providers::xai::detail {

// Converts every message in order. Only user messages can fail: a file-like part that is not an
// image (unsupported functionality) or a file reference without an "xai" entry (invalid
// argument). The first failure ends the conversion.
[[nodiscard]] core::Result<json::Array> convert_xai_messages(
    const std::vector<core::LanguageModelPromptMessage>& prompt);

// {"type": "image_url", "image_url": {"url": ..., "detail"?}} for an image given as base64 data
// or as a URL (exactly one of them); "file part media type <type>" for anything but an image.
[[nodiscard]] core::Result<json::Value> convert_xai_user_content(
    std::string_view media_type, const std::string* data, const std::string* url,
    const std::optional<json::Value>& provider_options);

}  // namespace qelvo::providers::xai::detail
