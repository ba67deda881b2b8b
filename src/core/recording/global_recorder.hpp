#pragma once
// The process-wide recorder slot: at most one recorder is installed at a time. A call reads the
// slot once, when it starts, and keeps that recorder for its whole life, so installing or removing
// one later never splits a call's record between two recorders.

#include <memory>

#include "core/recording/recorder.hpp"

namespace qelvo::core {

// Replaces the installed recorder (none empties the slot). The previous one is released when its
// last holder lets go.
void set_global_recorder(std::shared_ptr<Recorder> recorder);
// The same, handing back the previous one, for a caller that lets go of it in its own way.
[[nodiscard]] std::shared_ptr<Recorder> exchange_global_recorder(
    std::shared_ptr<Recorder> recorder);

// A new share of the installed recorder, or none.
[[nodiscard]] std::shared_ptr<Recorder> current_recorder();

}  // namespace qelvo::core
