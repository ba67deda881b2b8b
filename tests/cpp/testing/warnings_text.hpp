#pragma once

// The warnings a request builder returned, as one line to compare.

#include <string>
#include <variant>
#include <vector>

#include "core/types/output.hpp"

namespace qelvo::testing {

// "feature: details" per warning, joined by " | "; a warning without details is its feature.
inline std::string warnings_text(const std::vector<core::Warning>& warnings) {
  std::string out;
  for (const core::Warning& warning : warnings) {
    if (!out.empty()) out += " | ";
    const auto& unsupported = std::get<core::Warning::Unsupported>(warning);
    out += unsupported.feature;
    if (unsupported.details) out += ": " + *unsupported.details;
  }
  return out;
}

}  // namespace qelvo::testing
