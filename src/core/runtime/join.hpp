#pragma once

// Running several operations at once from one coroutine: all start together on the caller's
// executor and the join returns once every one has finished, whatever order they finish in. A
// cancellation of the awaiting coroutine is passed on to every operation that is still running,
// and the join still waits for all of them to unwind, so nothing of them outlives it.

#include <vector>

#include "core/async/task.hpp"

namespace qelvo::core {

// Rethrows the first exception (in task order) that escaped a task, after all have finished.
Task<void> join_all(std::vector<Task<void>> tasks);

}  // namespace qelvo::core
