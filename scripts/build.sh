#!/usr/bin/env bash
# Configures and builds one CMake tree: build.sh <release|asan|tsan|bench|fuzz>.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
targets=()
venv="$root/.venv"
export PATH="$venv/bin:$PATH"
# One compiler takes up to about 1 GB here: run no more of them than the free memory holds.
# QELVO_BUILD_JOBS caps it further where several trees build side by side.
jobs="${QELVO_BUILD_JOBS:-$(nproc)}"
avail_kb="$(awk '/MemAvailable/ {print $2}' /proc/meminfo)"
by_memory=$((avail_kb / 1100000))
((by_memory < 1)) && by_memory=1
((by_memory < jobs)) && jobs=$by_memory
# Paths relative to the checkout let clones and worktrees share one compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELVO_BUILD_TESTS=ON -DQELVO_BUILD_MODULE=ON) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DQELVO_BUILD_TESTS=ON -DQELVO_BUILD_MODULE=OFF
    -DQELVO_SANITIZE=address,undefined) ;;
  # ThreadSanitizer: only the suites of the runtime and the HTTP transport run under it.
  tsan) flags=(-DCMAKE_BUILD_TYPE=Debug -DQELVO_BUILD_TESTS=ON -DQELVO_BUILD_MODULE=OFF
    -DQELVO_SANITIZE=thread)
    targets=(--target qelvo_core_tests qelvo_provider_utils_tests) ;;
  # libFuzzer targets, built with clang (see fuzz/README.md).
  fuzz) cd "$root" && cmake --preset fuzz >/dev/null && exec cmake --build --preset fuzz -j "$jobs" ;;
  bench) flags=(-DCMAKE_BUILD_TYPE=Release -DQELVO_BUILD_TESTS=OFF -DQELVO_BUILD_MODULE=ON
    -DQELVO_BUILD_BENCH=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
dir="$root/build/$kind"
cmake -S "$root" -B "$dir" -G Ninja -DPython_EXECUTABLE="$venv/bin/python" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
