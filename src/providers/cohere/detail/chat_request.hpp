#pragma once

// The one place that decides which of a call's settings reach a Cohere chat request and under
// which key. Settings Cohere does not take are left out without a warning; the only warnings are
// those of the tool conversion.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::cohere {

struct CohereChatRequest {
  std::vector<core::Warning> warnings;
  json::Value body;  // keys in the order they were written
};

// The body of a POST to "<base>/chat" for `model_id`; `streaming` adds "stream": true. Fails
// only for a file part Cohere cannot take. Body overrides are not applied.
[[nodiscard]] core::Result<CohereChatRequest> build_cohere_chat_request(
    std::string_view model_id, const core::CallOptions& options, bool streaming);

// The "thinking" object: from the "thinking" record of the (checked) "cohere" member when it
// gives one, else from the call's reasoning effort; none when neither asks for anything.
[[nodiscard]] std::optional<json::Value> read_cohere_thinking_option(
    std::optional<core::ReasoningEffort> reasoning, const adapter::Member& cohere);

}  // namespace qelvo::providers::cohere
