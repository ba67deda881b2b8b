/*
 * Turns the token counts of a reply into the system's usage record and its stop reason into the
 * unified one. In a stream, merge_delta_usage first folds each delta into the usage gathered so
 * far, and convert_anthropic_usage then reads the outcome.
 */
#include "providers/anthropic/detail/usage.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "provider_utils/adapter/finish_reason.hpp"

namespace qelvo::providers::anthropic {

namespace {

// A plain cast would wrap, turning 4294967296 into 0; this gives 4294967295 instead.
std::uint32_t saturate(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

std::optional<std::uint32_t> thinking_tokens(const AnthropicUsage& usage) {
  if (!usage.output_tokens_details) return std::nullopt;
  return usage.output_tokens_details->thinking_tokens;
}

}  // namespace

core::Usage convert_anthropic_usage(const AnthropicUsage& usage) {
  const std::uint64_t in = usage.input_tokens.value_or(0);
  const std::uint64_t out = usage.output_tokens.value_or(0);
  const std::uint64_t cache_read = usage.cache_read_input_tokens.value_or(0);
  const std::uint64_t cache_write = usage.cache_creation_input_tokens.value_or(0);
  core::Usage result;
  // input_tokens leaves out cached tokens, so the total adds both cache counts: 10 fresh, 200 read
  // and 50 written give 260. The sum is made in 64 bits and clamped after.
  result.input_tokens.total = saturate(in + cache_read + cache_write);
  result.input_tokens.no_cache = saturate(in);
  result.input_tokens.cache_read = saturate(cache_read);
  result.input_tokens.cache_write = saturate(cache_write);
  result.output_tokens.total = saturate(out);
  if (std::optional<std::uint32_t> thinking = thinking_tokens(usage)) {
    result.output_tokens.reasoning = *thinking;
    // 100 output tokens with 30 of thinking leave 70 of text. A thinking count above the output
    // gives 0, since an unsigned subtraction would wrap.
    result.output_tokens.text = saturate(out > *thinking ? out - *thinking : 0);
  }
  result.raw = anthropic_usage_to_value(usage);
  return result;
}

// Counts replace and do not add up: 1 output token followed by a delta of 25 gives 25. A member
// the delta lacks keeps its earlier value.
void merge_delta_usage(AnthropicUsage& reported, const AnthropicUsage& delta) {
  if (delta.input_tokens) reported.input_tokens = delta.input_tokens;
  if (delta.output_tokens) reported.output_tokens = delta.output_tokens;
  if (delta.output_tokens_details) reported.output_tokens_details = delta.output_tokens_details;
  if (delta.cache_creation_input_tokens)
    reported.cache_creation_input_tokens = delta.cache_creation_input_tokens;
  if (delta.cache_read_input_tokens)
    reported.cache_read_input_tokens = delta.cache_read_input_tokens;
  if (delta.server_tool_use) reported.server_tool_use = delta.server_tool_use;
  if (delta.cache_creation) reported.cache_creation = delta.cache_creation;
  if (delta.service_tier) reported.service_tier = delta.service_tier;
  if (delta.inference_geo) reported.inference_geo = delta.inference_geo;
  if (delta.speed) reported.speed = delta.speed;
  if (delta.iterations) reported.iterations = delta.iterations;
}

core::FinishReason map_anthropic_stop_reason(std::string_view stop_reason) {
  using enum core::UnifiedFinishReason;
  static constexpr adapter::FinishReasonRow kReasons[] = {
      {"end_turn", Stop},
      // The caller's own stop sequence matched: the answer is whole, as OpenAI's "stop" says.
      {"stop_sequence", Stop},
      {"max_tokens", Length},
      {"tool_use", ToolCalls},
      {"refusal", ContentFilter},
  };
  // A reason outside the table is left to map_finish_reason to settle.
  return adapter::map_finish_reason(kReasons, stop_reason);
}

}  // namespace qelvo::providers::anthropic
