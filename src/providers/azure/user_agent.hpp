#pragma once

#include <string_view>

#include "core/types/options.hpp"

namespace qelvo::providers::azure {

inline constexpr std::string_view kUserAgentVersion = "0.3.0";

// Sets "User-Agent" to "orbkit/<provider>/0.3.0", replacing a value stored under exactly that
// name; a differently spelled entry ("user-agent") is left beside it.
void add_user_agent_header(core::HeaderMap& headers, std::string_view provider);

}  // namespace qelvo::providers::azure
