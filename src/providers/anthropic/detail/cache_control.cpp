/*
 * Turns the cache-control value found in a message's or part's provider options into a
 * "cache_control" key on a request block, within a limit on breakpoints. One CacheControlState is
 * passed through the calls of a prompt conversion, so the breakpoints asked for first win. A
 * caller claims a value with apply_cache_control, then writes it with attach_cache_control once
 * the block is otherwise complete.
 */
#include "providers/anthropic/detail/cache_control.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "provider_utils/adapter/member_table.hpp"
#include "providers/anthropic/detail/option_members.hpp"

namespace qelvo::providers::anthropic {

std::optional<json::Value> get_cache_control_option(
    const std::optional<json::Value>& provider_options) {
  const adapter::Member anthropic =
      adapter::prompt_member(provider_options, kAnthropicMember, kAnthropicMessageKeys);
  if (const json::Value* value = anthropic.get(kAnthropicMessageKeys.object("cacheControl")))
    return *value;
  if (const json::Value* value = anthropic.get(kAnthropicMessageKeys.object("cache_control")))
    return *value;
  return std::nullopt;
}

std::optional<json::Value> apply_cache_control(CacheControlState& state,
                                               const std::optional<json::Value>& provider_options,
                                               std::string_view context, bool cacheable) {
  std::optional<json::Value> value = get_cache_control_option(provider_options);
  if (!value) return std::nullopt;
  // Returns before the count, so a breakpoint refused here does not use up one of the four.
  if (!cacheable) {
    state.warnings.push_back(core::Warning::unsupported(
        "cache_control on non-cacheable context",
        fmt::format("cache_control cannot be set on {}. It will be ignored.", context)));
    return std::nullopt;
  }
  // Stops at the top value instead of wrapping to 0, which would let breakpoints through again.
  // The fifth breakpoint makes the count 5 and is reported as "found 5".
  if (state.breakpoint_count < UINT32_MAX) ++state.breakpoint_count;
  if (state.breakpoint_count <= kMaxCacheBreakpoints) return value;
  state.warnings.push_back(core::Warning::unsupported(
      "cacheControl breakpoint limit",
      fmt::format("Maximum {} cache breakpoints exceeded (found {}). This breakpoint will be "
                  "ignored.",
                  kMaxCacheBreakpoints, state.breakpoint_count)));
  return std::nullopt;
}

void attach_cache_control(json::Object& block, std::optional<json::Value> value) {
  if (value) block.push_back("cache_control", std::move(*value));
}

}  // namespace qelvo::providers::anthropic
