#pragma once
// Warnings for call settings that a provider's request body has no place for.

#include <optional>
#include <string_view>

#include "core/types/options.hpp"
#include "core/types/output.hpp"

namespace qelvo::adapter {

// The Unsupported "responseFormat" warning for a JSON response format that the body does not
// carry, so that a structured-object call shows that neither the JSON mode nor the schema
// reached the model. Nothing for a text format or none. `provider` names the API in the
// details.
[[nodiscard]] std::optional<core::Warning> dropped_response_format(const core::CallOptions& options,
                                                                   std::string_view provider);

}  // namespace qelvo::adapter
