#pragma once

// Token usage and stop reasons of Anthropic replies in the core's terms.

#include <string_view>

#include "core/types/output.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

// The raw usage is the record written back with all five keys. Input total = input + cache read
// + cache write; output text = output - thinking. An absent count counts as 0 while the counts
// that are present stand; sums saturate at the 32-bit limit instead of wrapping.
[[nodiscard]] core::Usage convert_anthropic_usage(const AnthropicUsage& usage);

// The output side as a message delta reports it (the input side stays as the start gave it).
[[nodiscard]] core::TokenUsage delta_output_usage(const AnthropicUsage& usage);

// "end_turn" stop, "max_tokens" length, "tool_use" tool-calls, anything else other; the raw
// text goes with it.
[[nodiscard]] core::FinishReason map_anthropic_stop_reason(std::string_view stop_reason);

}  // namespace qelvo::providers::anthropic
