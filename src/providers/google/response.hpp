#pragma once

// A non-streamed generateContent reply as a generate result: the parts of the first candidate as
// the API's parts policy reads them, its grounding sources, the finish reason, usage and provider
// metadata.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/error.hpp"
#include "core/types/model.hpp"
#include "core/types/output.hpp"
#include "providers/google/mapping.hpp"
#include "providers/google/wire.hpp"

namespace qelvo::providers::google {

// Reads the body and maps it. Text and thoughts, function calls, inline files, code execution and
// its results, server-side tool calls and responses (calls without ids numbered as
// `CallIds` does), then the grounding sources (numbered from 0), each with the metadata `parts`
// gives it. A reply without candidates fails with InvalidResponseData
// "no candidates in response", unless the service blocked the prompt: that is a content-filter
// finish whose raw reason is the block reason, with no content. The response id and model id
// (the reply's model version) are set; the caller fills in the timestamp, the warnings, body and
// headers.
[[nodiscard]] core::Result<core::LanguageModelGenerateResult> map_generate_reply(
    std::string_view body, const PartsPolicy& parts);

}  // namespace qelvo::providers::google
