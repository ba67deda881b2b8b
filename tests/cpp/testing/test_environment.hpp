#pragma once
// Where the C++ suites find the checkout and the Python interpreter that runs the mock servers.

#include <cstdlib>
#include <string>

namespace qelvo::testing {

// The repository root: $QELVO_SOURCE_DIR, else the source tree the suite was built from.
inline std::string source_dir() {
  if (const char* env = std::getenv("QELVO_SOURCE_DIR"); env && *env) return env;
  return QELVO_SOURCE_DIR;
}

// The interpreter the tests run with: $QELVO_PYTHON, else the one the build was configured with,
// else the first python3 on PATH. A checkout need not hold a virtual environment of its own.
inline std::string python_executable() {
  if (const char* env = std::getenv("QELVO_PYTHON"); env && *env) return env;
  const std::string configured = QELVO_PYTHON;
  if (!configured.empty()) return configured;
  return "python3";
}

}  // namespace qelvo::testing
