#pragma once

#include <set>
#include <string>

namespace qelvo::providers::anthropic {

// The beta names one request needs, unique and in ascending byte order: the order in which the
// direct model joins them into its "anthropic-beta" header.
using BetaSet = std::set<std::string>;

}  // namespace qelvo::providers::anthropic
