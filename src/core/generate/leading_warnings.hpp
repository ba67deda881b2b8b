#pragma once

// A part stream whose StreamStart part carries some warnings of the call's own before the
// model's: those the options reader noticed, which a stream reports where the model reports its
// own. It is also where a stream's warnings are final, all of them known: they are handed to
// whoever logs them there. A wrapper puts the warnings of the models it asked first after the
// model's own the same way.

#include <functional>
#include <span>
#include <vector>

#include "core/types/model.hpp"
#include "core/types/output.hpp"

namespace qelvo::core {

// Receives the warnings of the StreamStart part as the stream hands it out.
using WarningsSeen = std::function<void(std::span<const Warning>)>;

// `inner` with `warnings` put first in its StreamStart part (a stream that begins with another
// part gets a StreamStart holding them before it); `seen`, when given, gets that part's warnings.
[[nodiscard]] PartStreamPtr with_leading_warnings(PartStreamPtr inner,
                                                  std::vector<Warning> warnings,
                                                  WarningsSeen seen = {});
// `inner` with `warnings` put last in its StreamStart part, after the model's own: the warnings
// of the other models a wrapper asked before it (a stream that begins with another part gets a
// StreamStart holding them before it).
[[nodiscard]] PartStreamPtr with_trailing_warnings(PartStreamPtr inner,
                                                   std::vector<Warning> warnings);

}  // namespace qelvo::core
