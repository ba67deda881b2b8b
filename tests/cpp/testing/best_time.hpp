#pragma once
// The time of a piece of work for the tests that bound how work grows with its input: the best of
// a few runs, so that a moment when the machine is busy elsewhere counts less.

#include <algorithm>
#include <chrono>

namespace qelvo::testing {

// The fastest of `runs` runs of `work`, in seconds.
template <class Work>
double best_time(Work&& work, int runs = 3) {
  double fastest = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    fastest = std::min(
        fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return fastest;
}

}  // namespace qelvo::testing
