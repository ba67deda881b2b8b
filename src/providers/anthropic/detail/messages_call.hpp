#pragma once

// The steps both Anthropic models share once their request is built: one POST whose reply
// becomes a generate result, and one streaming POST whose events become a part stream.

#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "provider_utils/adapter/call.hpp"
#include "providers/anthropic/convert.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"

namespace qelvo::providers::anthropic {

// The reply body as a result: content, finish reason, usage and response metadata (no provider
// metadata, timestamp or response headers).
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_messages_reply(
    std::string_view body, const ToolNameMapping& names);

core::Task<core::Result<core::LanguageModelGenerateResult>> run_messages_generate(
    adapter::ProviderRequest request, MessagesRequest built, const core::CallOptions& options);

core::Task<core::Result<core::LanguageModelStreamResult>> run_messages_stream(
    adapter::ProviderRequest request, MessagesRequest built, const core::CallOptions& options);

}  // namespace qelvo::providers::anthropic
