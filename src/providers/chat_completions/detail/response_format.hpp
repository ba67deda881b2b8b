#pragma once

// The "response_format" member of a chat-completions request.

#include <optional>

#include "core/json/value.hpp"
#include "core/types/output.hpp"
#include "core/types/tool.hpp"
#include "providers/chat_completions/detail/provider_options.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

struct PreparedResponseFormat {
  std::optional<json::Value> value;  // absent: the builder writes no "response_format"
  std::optional<core::Warning> warning;
};

// Plain text is the endpoint's default and sends nothing. A JSON format with a schema becomes a
// strict "json_schema" format (with the format's name and description), without one a
// "json_object" format. An endpoint whose profile says so may switch structured outputs and
// strictness off through the boolean options "structuredOutputs" and "strictJsonSchema".
[[nodiscard]] PreparedResponseFormat build_response_format(
    const std::optional<core::ResponseFormat>& format, const ProviderProfile& profile,
    const ChatOptions& options);

}  // namespace qelvo::providers::chat_completions
