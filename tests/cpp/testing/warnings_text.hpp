#pragma once

// The warnings a request builder returned, as one line to compare.

#include <string>
#include <variant>
#include <vector>

#include "core/types/output.hpp"

namespace qelvo::testing {

// "feature: details" per Unsupported or Compatibility warning ("compatibility " before the
// latter), joined by " | "; a warning without details is its feature.
inline std::string warnings_text(const std::vector<core::Warning>& warnings) {
  std::string out;
  for (const core::Warning& warning : warnings) {
    if (!out.empty()) out += " | ";
    const auto add = [&](const auto& named) {
      out += named.feature;
      if (named.details) out += ": " + *named.details;
    };
    if (const auto* converted = std::get_if<core::Warning::Compatibility>(&warning)) {
      out += "compatibility ";
      add(*converted);
    } else {
      add(std::get<core::Warning::Unsupported>(warning));
    }
  }
  return out;
}

}  // namespace qelvo::testing
