#pragma once

// The one place that decides which of a call's settings reach a chat-completions request, under
// which key, and which are dropped with a warning.

#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"
#include "providers/chat_completions/profile.hpp"

namespace qelvo::providers::chat_completions {

struct ChatRequest {
  // Keys in the order they were written; after the call's body overrides it is whatever value
  // the merge produced (an override that is not an object replaces the whole body).
  json::Value body;
  // Settings the endpoint or model cannot take, in the order they were dropped; the caller
  // attaches them to the result or to the stream start.
  std::vector<core::Warning> warnings;
};

// Builds the body of a POST to "/chat/completions" for `model_id`, in the dialect of `profile`.
// The only failure is a prompt that cannot be converted (an invalid-argument error that names
// `provider`); nothing must be sent then. Callers merge the configuration's body overrides into
// `options` first (core::merge_body_overrides).
[[nodiscard]] core::Result<ChatRequest> build_chat_completions_request(
    std::string_view model_id, const core::CallOptions& options, bool stream,
    const ProviderProfile& profile, std::string_view provider);

}  // namespace qelvo::providers::chat_completions
