#pragma once
// The provider metadata of a whole answer, as a generate result and a stream's Finish give it:
// one rule for every provider, so that the same answer reads the same either way.

#include <optional>

#include "core/json/value.hpp"

namespace qelvo::adapter {

// Leaves out each provider member that is an empty object (it carries nothing), and the whole
// metadata when no member is left: a provider with nothing to report gives null.
void drop_empty_provider_members(std::optional<json::Value>& metadata);

}  // namespace qelvo::adapter
