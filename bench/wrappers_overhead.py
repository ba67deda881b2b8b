#!/usr/bin/env python3
"""Overhead of the wrapper models over the bare child model, in one run, against the local
OpenAI-compatible server (tests/python/mocks/openai_slow.py, one process per core on one port).

    PYTHONPATH=build/release/src/python .venv/bin/python bench/wrappers_overhead.py [--seconds S]

Calls per second of generate_text through the bare model, a router over it, its trace() and
trace_audited() layers, and a mixture of agents with one reference (which makes two calls per
call, so its figure is reported per wrapper call). The variants take turns in short rounds so that
drift of the machine hits them alike; the median round counts. A report, not a test.
"""

import argparse
import json
import os
import pathlib
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import qelvo  # noqa: E402
from openai_slow_server import SlowServer  # noqa: E402

PROMPT = json.dumps([{"role": "user", "content": "hi " * 400}])


def rate(model, seconds: float, threads: int) -> float:
    stop = time.monotonic() + seconds
    counts = [0] * threads

    def work(i):
        while time.monotonic() < stop:
            model.generate_text(PROMPT)
            counts[i] += 1

    pool = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    started = time.monotonic()
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return sum(counts) / (time.monotonic() - started)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=0.5, help="length of one round")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    server = SlowServer(workers=max(2, (os.cpu_count() or 2) // 2))
    try:
        bare = qelvo.openai("sk-bench", "gpt-4.1", base_url=server.base_url)
        variants = {
            "bare": bare,
            "router": qelvo.router([bare]),
            "trace": bare.trace(),
            "trace_audited": bare.trace_audited(),
            "moa (1 ref)": qelvo.moa([bare], bare),
        }
        for model in variants.values():
            for _ in range(20):
                model.generate_text(PROMPT)
            model.trace_clear()
        rounds = {name: [] for name in variants}
        for _ in range(args.rounds):
            for name, model in variants.items():
                rounds[name].append(rate(model, args.seconds, args.threads))
                model.trace_clear()  # keep the store small and alike across rounds
        base = statistics.median(rounds["bare"])
        print(f"{'model':<16}{'calls/s':>10}{'vs bare':>10}")
        for name, figures in rounds.items():
            median = statistics.median(figures)
            print(f"{name:<16}{median:>10.0f}{median / base:>10.3f}")
    finally:
        server.close()


if __name__ == "__main__":
    main()
