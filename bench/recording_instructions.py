#!/usr/bin/env python3
"""Instructions and allocations per plain 1 KiB generate call, counted by callgrind, without a
recorder, with the ring recorder, with the JSONL recorder and through trace(), on the calling
thread and on the background threads (the recorders' and the trace store's), for one or more
builds side by side. Wall-clock ratios on a shared machine vary by about ten per cent; these
counts do not, so they are the before/after measure of what recording costs.

    .venv/bin/python bench/recording_instructions.py [--module NAME=PATH ...] [--setups ...]

PATH is a module file or a CMake tree holding one (default: after=build/bench). Each figure is the
difference between a run of 300 and one of 100 calls, over 200: start-up, warm-up and the final
flush cancel out. The calling thread's total also holds the HTTP loop, whose polling varies from
run to run by a few thousand instructions; what recording adds there is best read per function
(callgrind_annotate on the kept files, see --keep). A report, not a test.
"""

import argparse
import concurrent.futures
import glob
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench" / "call_path"))
sys.path.insert(0, str(ROOT / "bench"))
import bench as call_path  # noqa: E402
from sdk_side_by_side import module_dir  # noqa: E402

SETUPS = ["bare", "ring", "jsonl", "trace"]

DRIVER = r'''
import json, sys, tempfile, time
import qelvo
setup, calls, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
prompt = json.dumps([{"role": "user", "content": "hi " * 340}])
model = qelvo.openai("sk-bench", "m", base)
if setup == "ring":
    # Smaller than the warm-up, so that every measured call pushes the oldest record out, as in a
    # long run: a ring that only fills takes fresh memory for every record.
    qelvo.init_recording_ring(16)
elif setup == "jsonl":
    qelvo.init_recording(tempfile.mkdtemp(prefix="qelvo-instructions-"))
elif setup == "trace":
    model = model.trace()
for _ in range(30):
    model.generate_text(prompt, '{"max_retries": 0}')
qelvo.recording_flush()
for _ in range(calls):
    model.generate_text(prompt, '{"max_retries": 0}')
time.sleep(1.0)  # the background threads take what was handed over
qelvo.recording_flush()
qelvo.recording_stop()
'''

# A thread whose profile holds one of these is a background thread.
BACKGROUND = ("worker()::{lambda()#1}", "JsonlRecorder::Shared::run()")


def counts(prefix):
    """Instructions and calls to malloc of the calling and the background threads of one run.
    Function names are written once per process, in the file of the thread that met them first."""
    names = {}
    out = {"call": [0, 0], "background": [0, 0]}
    for path in sorted(p for p in glob.glob(prefix + "*") if not p.endswith(".log")):
        total = mallocs = 0
        background = False
        callee = None
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("totals:"):
                    total = int(line.split()[1])
                elif line.startswith(("fn=", "cfn=")):
                    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
                    if m.group(2):
                        names[m.group(1)] = m.group(2).strip()
                    name = names.get(m.group(1), "")
                    background = background or any(b in name for b in BACKGROUND)
                    if line.startswith("cfn="):
                        callee = name
                elif line.startswith("calls=") and callee is not None:
                    if callee == "malloc":
                        mallocs += int(line[6:].split()[0])
                    callee = None
        side = out["background" if background else "call"]
        side[0] += total
        side[1] += mallocs
    return out


def run(module, setup, calls, base_url, work):
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, f"{setup}.{calls}")
    env = dict(os.environ, PYTHONPATH=module, NO_PROXY="*")
    subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes",
                    f"--callgrind-out-file={prefix}.%p", sys.executable, "-c", DRIVER, setup,
                    str(calls), base_url], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return counts(prefix + ".")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module", action="append", metavar="NAME=PATH")
    parser.add_argument("--setups", default=",".join(SETUPS))
    parser.add_argument("--keep", metavar="DIR", help="keep the callgrind files in DIR")
    args = parser.parse_args()
    modules = dict(m.split("=", 1) for m in (args.module or [f"after={ROOT / 'build' / 'bench'}"]))
    modules = {name: module_dir(path) for name, path in modules.items()}
    setups = args.setups.split(",")
    work = args.keep or tempfile.mkdtemp(prefix="qelvo-callgrind-")
    os.makedirs(work, exist_ok=True)
    call_path.compile_tools()
    server_cpus, _ = call_path.cores()
    server = subprocess.Popen(call_path.pinned(server_cpus, [str(call_path.WORK / "server"), "2"]),
                              stdout=subprocess.PIPE, text=True)
    try:
        base_url = f"http://127.0.0.1:{int(server.stdout.readline())}/v1"
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for name, module in modules.items():
                for setup in setups:
                    for calls in (100, 300):
                        jobs[name, setup, calls] = pool.submit(run, module, setup, calls, base_url,
                                                               os.path.join(work, name))
        print("per call: instructions / calls to malloc")
        print("| set-up | " + " | ".join(f"{n}, calling thread | {n}, background" for n in modules) + " |")
        print("|---|" + "---|---|" * len(modules))
        for setup in setups:
            cells = []
            for name in modules:
                a, b = jobs[name, setup, 100].result(), jobs[name, setup, 300].result()
                for side in ("call", "background"):
                    ir = (b[side][0] - a[side][0]) / 200
                    mallocs = (b[side][1] - a[side][1]) / 200
                    cells.append(f"{ir / 1000:.1f} k / {mallocs:.1f}")
            print(f"| {setup} | " + " | ".join(cells) + " |")
    finally:
        server.kill()
        server.wait()
        if not args.keep:
            subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
