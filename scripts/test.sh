#!/usr/bin/env bash
# The whole test suite: formatting, the C++ suites (plain and under
# AddressSanitizer + UBSan) and the Python suite against local mock servers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
"$root/scripts/check_format.sh"

"$root/scripts/build.sh" release
ctest --test-dir build/release --output-on-failure -j "$(nproc)"

"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

module_dir="$(dirname "$(find build/release/src/python -maxdepth 1 -name 'qelvo*.so' | head -1)")"
PYTHONPATH="$module_dir" "$root/.venv/bin/python" -m pytest -q tests/python "$@"
