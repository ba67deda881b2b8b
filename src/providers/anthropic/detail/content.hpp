#pragma once

// The content blocks of a whole reply as the parts of a generate result.

#include <vector>

#include "core/types/output.hpp"
#include "providers/anthropic/detail/provider_tools.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

// Consumes the blocks. Never fails; blocks of unknown kinds are dropped.
[[nodiscard]] std::vector<core::OutputContentPart> convert_response_content(
    std::vector<ContentBlock>& blocks, const ToolNameMapping& names);

// {"anthropic": {key: value}}.
[[nodiscard]] json::Value anthropic_metadata(std::string_view key, json::Value value);

}  // namespace qelvo::providers::anthropic
