#!/usr/bin/env python3
"""An embeddings reply of 1,000 x 3,072 floats: our reading and writing next to Python's json.

    bench/embedding_json_vs_python.py [NAME=path/to/bench_embedding_json_bench ...]

The executables come from scripts/build.sh bench (default: this checkout's
build/bench/bench/bench_embedding_json_bench); several builds (a baseline and a change, say) are
timed side by side in one run. Each writes the reply and the result text it makes of it, and
times its bare parse of the reply next to Boost.JSON's; this script times json.loads on the same
reply and json.dumps (compact) of the same result, all processes pinned to one core, and prints
the ratios (Python's time over ours; ours over Boost.JSON's for the bare parse). A report, not a
test.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def best_ms(runs, fn):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best * 1000


def run_build(exe, tmp):
    """The build's figures: bytes, its times (ms) and the reply and result texts it wrote."""
    out = subprocess.run([str(exe), "--dump", tmp], check=True, capture_output=True,
                         text=True).stdout.split()
    reply = (pathlib.Path(tmp) / "reply.json").read_text()
    result_text = (pathlib.Path(tmp) / "result.json").read_text()
    return [int(out[0]), int(out[1])] + [float(x) for x in out[2:6]], reply, result_text


def main():
    builds = []
    for arg in sys.argv[1:] or [f"ours={ROOT / 'build/bench/bench/bench_embedding_json_bench'}"]:
        name, _, path = arg.rpartition("=")
        builds.append((name or "ours", pathlib.Path(path)))
    for _, exe in builds:
        if not exe.exists():
            sys.exit(f"{exe} not found: build with scripts/build.sh bench")
    # One core for every side (the children inherit the mask).
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    compact = {"ensure_ascii": False, "separators": (",", ":")}
    figures = {}
    py_parse = py_write = float("inf")
    # Rounds that take every side in turn, each keeping its best, so that a burst of load on the
    # shared machine does not fall on one side only.
    for _ in range(2):
        for name, exe in builds:
            with tempfile.TemporaryDirectory() as tmp:
                got, reply, result_text = run_build(exe, tmp)
            best = figures.setdefault(name, got)
            figures[name] = best[:2] + [min(a, b) for a, b in zip(best[2:], got[2:])]
            if name == builds[0][0]:
                value = json.loads(result_text)
                # The same values; Python spells small magnitudes with an exponent a little
                # sooner.
                assert json.loads(json.dumps(value, **compact)) == value
                py_parse = min(py_parse, best_ms(3, lambda: json.loads(reply)))
                py_write = min(py_write, best_ms(3, lambda: json.dumps(value, **compact)))
    print(f"python json: loads of the reply {py_parse:.1f} ms, dumps of the result {py_write:.1f} ms")
    print(f"{'build':12} {'step':28} {'bytes':>10} {'ours ms':>9} {'python ms':>10} {'ratio':>6}")
    for name, _ in builds:
        reply_bytes, result_bytes, our_parse, our_write, json_parse, boost_parse = figures[name]
        rows = [("parse reply -> result", reply_bytes, our_parse, py_parse),
                ("write result -> JSON text", result_bytes, our_write, py_write),
                ("bare parse of the reply", reply_bytes, json_parse, py_parse)]
        for step, size, ours, python in rows:
            print(f"{name:12} {step:28} {size:10} {ours:9.1f} {python:10.1f}"
                  f" {python / ours:6.1f}")
        print(f"{name:12} bare parse, Boost.JSON {boost_parse:.1f} ms: ours/Boost.JSON time"
              f" {json_parse / boost_parse:.2f}")


if __name__ == "__main__":
    main()
