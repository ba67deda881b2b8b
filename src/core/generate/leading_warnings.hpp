#pragma once

// A part stream whose StreamStart part carries some warnings of the call's own before the
// model's: those the options reader noticed, which a stream reports where the model reports its
// own.

#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

// `inner` with `warnings` put first in its StreamStart part (a stream that begins with another
// part gets a StreamStart holding them before it).
[[nodiscard]] PartStreamPtr with_leading_warnings(PartStreamPtr inner,
                                                  std::vector<Warning> warnings);

}  // namespace qelvo::core
