#!/usr/bin/env python3
"""What recording costs a call: calls per second of plain generate calls against the local
OpenAI-compatible server (tests/python/mocks/openai_slow.py, one process per core sharing one
port) without a recorder, with the JSONL recorder and with the ring recorder, measured in one run.

    PYTHONPATH=build/release/src/python .venv/bin/python bench/recording_overhead.py [--seconds S]

The three set-ups take turns for several rounds (so drift of the machine hits them alike); each
figure is the median of its rounds, on one thread and on several. Then the ratios to the run
without a recorder. A report, not a test: it never fails on a timing.
"""

import argparse
import json
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import qelvo  # noqa: E402
from openai_slow_server import SlowServer  # noqa: E402

PROMPT = json.dumps([{"role": "user", "content": "hi"}])


def rate(call, threads: int, seconds: float) -> float:
    counts = [0] * threads
    stop = threading.Event()

    def worker(i):
        while not stop.is_set():
            call()
            counts[i] += 1

    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    start = time.perf_counter()
    for t in pool:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in pool:
        t.join()
    return sum(counts) / (time.perf_counter() - start)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=2.0, help="time per measurement")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=4, help="threads of the concurrent figure")
    args = parser.parse_args()

    server = SlowServer(workers=os.cpu_count() or 1)
    directory = tempfile.mkdtemp(prefix="qelvo-bench-")
    try:
        model = qelvo.openai("sk-bench", "m", server.base_url)

        def call():
            model.generate_text(PROMPT, '{"max_retries": 0}')

        setups = {
            "no recorder": qelvo.recording_stop,
            "JSONL": lambda: qelvo.init_recording(directory),
            "ring": lambda: qelvo.init_recording_ring(2048),
        }
        for _ in range(50):
            call()
        results = {(name, threads): [] for name in setups for threads in (1, args.threads)}
        for _ in range(args.rounds):
            for threads in (1, args.threads):
                for name, install in setups.items():
                    install()
                    results[(name, threads)].append(rate(call, threads, args.seconds))
                    qelvo.recording_flush()
        qelvo.recording_stop()
        lines = sum(1 for _ in open(os.path.join(directory, "recordings.jsonl")))

        print(f"calls per second (median of {args.rounds} rounds of {args.seconds} s)")
        for threads in (1, args.threads):
            base = statistics.median(results[("no recorder", threads)])
            for name in setups:
                value = statistics.median(results[(name, threads)])
                print(f"  {threads} thread(s), {name:12s} {value:9.0f}   ratio {value / base:.3f}")
        print(f"JSONL lines written: {lines}")
    finally:
        qelvo.recording_stop()
        server.close()


if __name__ == "__main__":
    main()
