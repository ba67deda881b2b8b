/*
 * Resolves test paths at run time, letting a non-empty environment variable override the value
 * compiled in through the macro of the same name.
 */
#include "test_environment.hpp"

#include <cstdlib>

namespace qelvo::testing {

std::string source_dir() {
  if (const char* env = std::getenv("QELVO_SOURCE_DIR"); env && *env) return env;
  return QELVO_SOURCE_DIR;
}

std::string python_executable() {
  if (const char* env = std::getenv("QELVO_PYTHON"); env && *env) return env;
  const std::string configured = QELVO_PYTHON;
  if (!configured.empty()) return configured;
  return "python3";
}

}  // namespace qelvo::testing
