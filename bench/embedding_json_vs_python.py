#!/usr/bin/env python3
"""An embeddings reply of 1,000 x 3,072 floats: our reading and writing next to Python's json.

    bench/embedding_json_vs_python.py [path/to/bench_embedding_json_bench]

The executable comes from scripts/build.sh bench (default:
build/bench/bench/bench_embedding_json_bench). It writes the reply and the result text it makes of
it, and times its bare parse of the reply next to Boost.JSON's; this script times json.loads on the
same reply and json.dumps (compact) of the same result, both processes pinned to one core, and
prints the ratios (Python's time over ours; ours over Boost.JSON's for the bare parse). A report,
not a test.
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


def main():
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        ROOT / "build/bench/bench/bench_embedding_json_bench")
    if not exe.exists():
        sys.exit(f"{exe} not found: build with scripts/build.sh bench")
    # One core for both sides (the child inherits the mask).
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([str(exe), "--dump", tmp], check=True, capture_output=True,
                             text=True).stdout.split()
        reply = (pathlib.Path(tmp) / "reply.json").read_text()
        result_text = (pathlib.Path(tmp) / "result.json").read_text()
    reply_bytes, result_bytes = int(out[0]), int(out[1])
    our_parse, our_write = float(out[2]), float(out[3])
    json_parse, boost_parse = float(out[4]), float(out[5])
    value = json.loads(result_text)
    compact = {"ensure_ascii": False, "separators": (",", ":")}
    # The same values; Python spells small magnitudes with an exponent a little sooner.
    assert json.loads(json.dumps(value, **compact)) == value
    py_parse = best_ms(5, lambda: json.loads(reply))
    py_write = best_ms(5, lambda: json.dumps(value, **compact))
    print(f"{'step':28} {'bytes':>10} {'ours ms':>9} {'python ms':>10} {'ratio':>6}")
    print(f"{'parse reply -> result':28} {reply_bytes:10} {our_parse:9.1f} {py_parse:10.1f}"
          f" {py_parse / our_parse:6.1f}")
    print(f"{'write result -> JSON text':28} {result_bytes:10} {our_write:9.1f} {py_write:10.1f}"
          f" {py_write / our_write:6.1f}")
    print(f"{'bare parse of the reply':28} {reply_bytes:10} {json_parse:9.1f} {py_parse:10.1f}"
          f" {py_parse / json_parse:6.1f}")
    print(f"bare parse, Boost.JSON {boost_parse:.1f} ms: ours/Boost.JSON time"
          f" {json_parse / boost_parse:.2f}")


if __name__ == "__main__":
    main()
