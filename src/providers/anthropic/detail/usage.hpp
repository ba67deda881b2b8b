#pragma once

// Token usage and stop reasons of Anthropic replies in the core's terms.

#include <string_view>

#include "core/types/output.hpp"
#include "providers/anthropic/wire.hpp"

namespace qelvo::providers::anthropic {

// The raw usage is the record written back with all five counts, and the billed server tool
// requests ("server_tool_use"), the cache writes by lifetime ("cache_creation"), the service
// tier ("service_tier"), "inference_geo", "speed" and "iterations" when reported. Input total =
// input + cache read
// + cache write; output text = output - thinking. An absent count counts as 0 while the counts
// that are present stand; sums saturate at the 32-bit limit instead of wrapping.
[[nodiscard]] core::Usage convert_anthropic_usage(const AnthropicUsage& usage);

// A message delta's usage holds running totals for the whole turn: every member it carries
// replaces the one reported so far (the cache split, the service tier, the region and the speed
// come with the start).
// Server tools, paused turns and context compaction add input after the message start, so the
// start's input counts are stale once a delta reports its own.
void merge_delta_usage(AnthropicUsage& reported, const AnthropicUsage& delta);

// "end_turn" and "stop_sequence" stop, "max_tokens" length, "tool_use" tool-calls, "refusal"
// content-filter (the model's safety classifiers withheld the answer), anything else other; the raw
// text goes with it.
[[nodiscard]] core::FinishReason map_anthropic_stop_reason(std::string_view stop_reason);

}  // namespace qelvo::providers::anthropic
