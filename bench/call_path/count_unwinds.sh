#!/usr/bin/env bash
# Counts C++ exception throws and unwinds per successful generate_text call and per stream, under
# gdb (breakpoints that never stop, read as hit counts at exit):
#   bench/call_path/count_unwinds.sh PORT [MODULE_DIR] [CALLS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
port="$1"
module_dir="${2:-$root/build/release/src/python}"
calls="${3:-200}"
script="$(mktemp)"
cat >"$script" <<PY
import json, qelvo
prompt = json.dumps([{"role": "user", "content": "hi"}])
m = qelvo.openai("sk-bench", "m", "http://127.0.0.1:$port/v1")
s = qelvo.openai("sk-bench", "m;chunks=2000", "http://127.0.0.1:$port/v1")
m.generate_text(prompt); sum(1 for _ in s.stream_text(prompt))  # warm-up, before counting
import os; os.kill(os.getpid(), 19)  # SIGSTOP: gdb arms its counters here
for _ in range($calls):
    m.generate_text(prompt)
os.kill(os.getpid(), 19)
for _ in range(10):
    sum(1 for _ in s.stream_text(prompt))
PY
PYTHONPATH="$module_dir" gdb -q -batch -nx \
  -ex 'set pagination off' -ex 'handle SIGSTOP stop nopass' \
  -ex 'run' \
  -ex 'break _Unwind_RaiseException' -ex 'break __cxa_throw' \
  -ex 'ignore 1 100000000' -ex 'ignore 2 100000000' \
  -ex 'continue' -ex 'info breakpoints' \
  -ex 'continue' -ex 'info breakpoints' -ex 'continue' \
  --args "$root/.venv/bin/python" "$script" 2>&1 | grep -E "already hit|^[12] " || true
echo "(first pair: $calls generate_text calls; second pair: the same plus 10 streams of 2,000 chunks)"
rm -f "$script"
