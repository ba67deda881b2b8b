#pragma once

// One call of the xAI chat model as the JSON body of a chat-completions request, with the
// warnings for the settings the service does not take.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::xai {

struct XaiRequest {
  json::Value body;
  std::vector<core::Warning> warnings;
};

// Fails when the prompt cannot be converted (a non-image file part, a file reference without an
// "xai" entry) or a key of the "xai" provider options has the wrong type. The call's body overrides
// are applied last.
[[nodiscard]] core::Result<XaiRequest> build_xai_chat_request(std::string_view model_id,
                                                              const core::CallOptions& options,
                                                              bool stream);

// Whether the model is one of xAI's reasoning models, which refuse "stop", "presence_penalty" and
// "frequency_penalty": the grok-4 family (grok-4, grok-4-0709, grok-4-fast-reasoning,
// grok-4.20-reasoning, ...), grok-3-mini and grok-code, each but a "non-reasoning" variant.
[[nodiscard]] bool is_reasoning_model(std::string_view model_id) noexcept;

// False exactly for the grok-4.20 variants that take no reasoning effort:
// "grok-4.20[-DDDD]-reasoning" and "grok-4.20[-DDDD]-non-reasoning".
[[nodiscard]] bool supports_reasoning_effort(std::string_view model_id) noexcept;

}  // namespace qelvo::providers::xai
