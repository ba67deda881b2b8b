#!/usr/bin/env python3
"""What recording costs a call: calls per second of plain generate calls without a recorder, with
the JSONL recorder and with the ring recorder, on one thread and on several, for one or more
builds side by side in one run.

    .venv/bin/python bench/recording_overhead.py [--module NAME=PATH ...] [--threads 1,8]
        [--seconds S] [--rounds N]

PATH is a module file (qelvo.abi3.so) or a CMake tree holding one (default: after=build/release),
for example `--module before=/work/baseline/release --module after=build/release`. The server is
the call-path benchmark's epoll server (see bench/side_by_side.py). In each measuring process the
three set-ups take turns; each ratio is to the run without a recorder in the same process, and
each figure the median of its rounds. At the end each process checks that the JSONL file holds a
line for every call it recorded. A report, not a test: it never fails on a timing.
"""

import collections
import json
import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import side_by_side  # noqa: E402

PROMPT = json.dumps([{"role": "user", "content": "hi"}])
SETUPS = ["no recorder", "JSONL", "ring"]


def measure(base_url, threads, seconds):
    import qelvo

    directory = tempfile.mkdtemp(prefix="qelvo-bench-")
    model = qelvo.openai("sk-bench", "m", base_url)
    recorded = collections.deque()  # one entry a recorded call: appending is atomic

    def call():
        model.generate_text(PROMPT, '{"max_retries": 0}')

    def counted():
        call()
        recorded.append(None)

    install = {
        "no recorder": (qelvo.recording_stop, call),
        "JSONL": (lambda: qelvo.init_recording(directory), counted),
        "ring": (lambda: qelvo.init_recording_ring(2048), call),
    }
    for _ in range(200):
        call()

    def rate_of(setup):
        start, fn = install[setup]
        start()
        rate = side_by_side.threaded_rate(fn, threads, seconds)
        qelvo.recording_flush()
        return rate

    try:
        out = side_by_side.in_turns(SETUPS, rate_of)
        qelvo.recording_stop()
        lines = sum(1 for _ in open(pathlib.Path(directory) / "recordings.jsonl"))
        if lines != len(recorded):
            raise SystemExit(f"JSONL lines written: {lines}, calls recorded: {len(recorded)}")
        return out
    finally:
        # Each measuring process records over a hundred megabytes: kept, they fill the disk.
        qelvo.recording_stop()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    side_by_side.run(pathlib.Path(__file__).resolve(), SETUPS, measure, __doc__)
