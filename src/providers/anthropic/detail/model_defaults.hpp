#pragma once

// What the request rules need to know of a model id alone: its output-token default, whether it
// takes sampling settings, how a reasoning effort maps onto thinking, and strict tool schemas.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/options.hpp"
#include "core/types/output.hpp"

namespace qelvo::providers::anthropic {

struct ModelDefaults {
  std::uint32_t max_tokens = 4096;
  bool known = false;  // false for the fallback rows
  bool adaptive_thinking = false;
  bool sampling_unsupported = false;
  bool xhigh_effort = false;
  bool top_effort_needs_thinking = false;
  bool structured_outputs = false;
};

[[nodiscard]] ModelDefaults lookup_model_defaults(std::string_view model_id);
[[nodiscard]] bool is_legacy_claude_model(std::string_view model_id);

// The compatibility warning for an unknown model id (the request builder issues it).
[[nodiscard]] core::Warning unknown_model_warning(std::string_view model_id,
                                                  std::uint32_t max_tokens);

struct ReasoningMapping {
  json::Value thinking;  // in the caller's camelCase form
  std::optional<std::string> effort;
  std::optional<core::Warning> warning;
};

// For any reasoning effort but "provider-default".
[[nodiscard]] ReasoningMapping reasoning_to_thinking(const ModelDefaults& defaults,
                                                     core::ReasoningEffort reasoning);

}  // namespace qelvo::providers::anthropic
