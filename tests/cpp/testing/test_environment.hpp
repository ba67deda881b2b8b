#pragma once
// Where the C++ suites find the checkout and the Python interpreter that runs the mock servers.
// The configured paths are compiled into test_environment.cpp alone: as definitions on every test
// file they made each clone of the checkout compile all suites afresh.

#include <string>

namespace qelvo::testing {

// The repository root: $QELVO_SOURCE_DIR, else the source tree the suite was built from.
std::string source_dir();

// The interpreter the tests run with: $QELVO_PYTHON, else the one the build was configured with,
// else the first python3 on PATH. A checkout need not hold a virtual environment of its own.
std::string python_executable();

}  // namespace qelvo::testing
