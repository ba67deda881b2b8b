#pragma once

// Prompt-cache breakpoints: a caller marks one with a cache-control value in the "anthropic"
// provider options of a message or part. At most four reach a request; the rest, and those on
// elements that cannot carry one, become warnings.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::anthropic {

inline constexpr std::uint32_t kMaxCacheBreakpoints = 4;

// One prompt conversion's count of breakpoints met (refused ones included) and its refusals.
struct CacheControlState {
  std::vector<core::Warning> warnings;
  std::uint32_t breakpoint_count = 0;
};

// "anthropic"."cacheControl", else "anthropic"."cache_control" (null counts as absent), of
// provider options already checked.
[[nodiscard]] std::optional<json::Value> get_cache_control_option(
    const std::optional<json::Value>& provider_options);

// The value to write under "cache_control", or none; counts and warns as described above.
[[nodiscard]] std::optional<json::Value> apply_cache_control(
    CacheControlState& state, const std::optional<json::Value>& provider_options,
    std::string_view context, bool cacheable);

// Stores the value as the block's last key; without one the block is left as it is.
void attach_cache_control(json::Object& block, std::optional<json::Value> value);

}  // namespace qelvo::providers::anthropic
