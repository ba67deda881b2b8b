#!/usr/bin/env bash
# The whole test suite: formatting, the include map of src/ (scripts/check_includes.py), its
# process-wide locks, each guarded across fork() (scripts/check_locks.py), the C++ suites (plain,
# under AddressSanitizer + UBSan, and the runtime, HTTP, recording and trace suites under
# ThreadSanitizer), a short smoke run of every fuzz target, the Python suite against local mock
# servers, and the self-contained wheel installed into a fresh venv, where every example runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
"$root/scripts/check_format.sh"
"$root/.venv/bin/python" "$root/scripts/check_includes.py"
"$root/.venv/bin/python" "$root/scripts/check_locks.py"

"$root/scripts/build.sh" release
ctest --test-dir build/release --output-on-failure -j "$(nproc)"

"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

"$root/scripts/build.sh" tsan
tsan_env=(TSAN_OPTIONS="suppressions=$root/tests/cpp/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  QELVO_SOURCE_DIR="$root")
timeout 900 env "${tsan_env[@]}" build/tsan/tests/cpp/qelvo_core_tests \
  --gtest_filter='Runtime*:Spawn*:BlockOn*:Channel*:TextChannel*:AsyncMutex*:Race*:WithDeadline*:Timer*:BackgroundQueue*:JsonlRecorder*:RingRecorder*:TraceLayer*'
timeout 900 env "${tsan_env[@]}" build/tsan/tests/cpp/qelvo_provider_utils_tests \
  --gtest_filter='CurlClientTest*:SendRequestTest*:EventStreamTest*:ThroughProxy*:SseEventStream*'

# Each fuzz target for a short while, so that none of them rots; longer runs:
# build/fuzz/fuzz/<target> -max_total_time=<seconds> <corpus dir>.
"$root/scripts/build.sh" fuzz
fuzz_seconds="${QELVO_FUZZ_SECONDS:-30}"
for target in build/fuzz/fuzz/*_fuzz; do
  corpus="$(mktemp -d)"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>"$corpus.log" ||
    { tail -50 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done

module_dir="$(dirname "$(find build/release/src/python -maxdepth 1 -name 'qelvo*.so' | head -1)")"
PYTHONPATH="$module_dir" "$root/.venv/bin/python" -m pytest -q tests/python "$@"
# The narrower paths of the string decoders and of the result's str, on a processor that also
# has the widest ones.
QELVO_NO_AVX512=1 PYTHONPATH="$module_dir" "$root/.venv/bin/python" -m pytest -q \
  tests/python/test_binding.py -k "long"

# The wheel for other machines, made from the release tree built above (so nothing is compiled
# again), installed into a fresh venv that holds nothing else, where every example runs as the
# README says.
wheel="$("$root/scripts/build_wheel.sh" --from-release "$root/build/dist")"
"$root/scripts/check_wheel.sh" "$wheel"
