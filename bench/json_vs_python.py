#!/usr/bin/env python3
"""Parse and write throughput of our JSON module next to Python's json on the same documents.

    bench/json_vs_python.py [path/to/bench_json_bench]

The benchmark executable comes from a build with -DQELVO_BUILD_BENCH=ON (default:
build/bench/bench/bench_json_bench). It writes its documents to a temporary directory and times
itself on them; this script times json.loads and json.dumps (compact separators) on the same bytes
and prints the ratios. A report, not a test: it never fails on a timing.
"""

import json
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def rate(nbytes, fn):
    """MB/s of the best of 25 slices of about 20 ms (the machine may be shared)."""
    for _ in range(3):
        fn()
    per_slice = 1
    while True:
        start = time.perf_counter()
        for _ in range(per_slice):
            fn()
        if time.perf_counter() - start > 0.02:
            break
        per_slice *= 2
    best = float("inf")
    for _ in range(25):
        start = time.perf_counter()
        for _ in range(per_slice):
            fn()
        best = min(best, time.perf_counter() - start)
    return nbytes * per_slice / best / 1e6


def main():
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build/bench/bench/bench_json_bench"
    if not exe.exists():
        sys.exit(f"{exe} not found: build with scripts/build.sh bench")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([str(exe), "--dump", tmp], check=True)
        files = sorted(pathlib.Path(tmp).glob("*.json"))
        out = subprocess.run(
            [str(exe)] + [f"{f.stem}={f}" for f in files], check=True, capture_output=True, text=True
        ).stdout
        ours = {}
        for line in out.splitlines()[1:]:
            name, _, parse_rate, write_rate = line.split()
            ours[name] = (float(parse_rate), float(write_rate))
        print(f"{'document':14} {'bytes':>8} {'parse MB/s':>21} {'write MB/s':>21}")
        print(f"{'':14} {'':>8} {'ours':>7} {'python':>7} {'x':>5} {'ours':>7} {'python':>7} {'x':>5}")
        for f in files:
            data = f.read_bytes()
            text = data.decode("utf-8")
            value = json.loads(text)
            written = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
            py_parse = rate(len(data), lambda: json.loads(text))
            py_write = rate(len(written.encode()), lambda: json.dumps(value, ensure_ascii=False, separators=(",", ":")))
            op, ow = ours[f.stem]
            print(
                f"{f.stem:14} {len(data):8} {op:7.1f} {py_parse:7.1f} {op / py_parse:5.1f}"
                f" {ow:7.1f} {py_write:7.1f} {ow / py_write:5.1f}"
            )


if __name__ == "__main__":
    main()
