#!/usr/bin/env python3
"""What a call's unknown keys cost: time per key length and per number of keys, each doubling.

    .venv/bin/python bench/unknown_keys_bench.py [--module NAME=PATH ...] [--rounds 1]
                                                 [--series NAME,...] [--quick]

One `generate_text` call per figure, against the call-path benchmark's epoll server
(bench/call_path/server.c), whose canned chat completion every call gets, so that nothing but the
reading of the options, the nearest-key hints, the warnings list and the result's text differ
from one figure to the next. The series:

  long option         one unknown call option of L characters ("temperature_xxx…")
  long member key     one unknown key of L characters under `provider_options.openai`
  long provider       one `provider_options` member of L characters that names no provider
  many options        N unknown call options
  many member keys    N unknown keys under `provider_options.openai`
  many providers      N `provider_options` members that name no provider

L doubles from 16 K to 512 K characters, N from 3,125 to 100,000. Each figure is the best of as
many calls as fit in half a second (at least one), measured in a fresh process per build and
series, the builds taking turns; with several rounds the median of the rounds is printed. The
table gives each build's seconds, its growth from the figure before (2.0 when the cost is linear
in the input), the number of warnings and the size of the result; with two or more builds, each
build's time over the first build's. Cost that grows faster than the input shows as a growth far
above 2. A report, not a test.
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from side_by_side import call_path, module_envs  # noqa: E402

LENGTHS = [16_384 << i for i in range(6)]   # 16 K … 512 K characters
COUNTS = [3_125 << i for i in range(6)]     # 3,125 … 100,000 keys
SERIES = {
    "long option": LENGTHS,
    "long member key": LENGTHS,
    "long provider": LENGTHS,
    "many options": COUNTS,
    "many member keys": COUNTS,
    "many providers": COUNTS,
}


def options_of(series, size):
    if series == "long option":
        return {"temperature_" + "x" * size: 1}
    if series == "long member key":
        return {"provider_options": {"openai": {"store_" + "x" * size: 1}}}
    if series == "long provider":
        return {"provider_options": {"openai_" + "x" * size: {}}}
    keys = [f"zq{i}" for i in range(size)]
    if series == "many options":
        return dict.fromkeys(keys, 1)
    if series == "many member keys":
        return {"provider_options": {"openai": dict.fromkeys(keys, 1)}}
    if series == "many providers":
        return {"provider_options": {key: {} for key in keys}}
    raise SystemExit(f"unknown series {series!r}")


def child(base_url, series, sizes):
    """In a process importing one build: {size: [seconds, warnings, result bytes]}."""
    import qelvo

    model = qelvo.openai("sk-bench", "gpt-4o", base_url)
    model.generate_text('"hi"', "{}")  # the connection and the first-call set-up
    figures = {}
    for size in sizes:
        opts = json.dumps(options_of(series, size))
        best, spent, text = float("inf"), 0.0, ""
        while spent < 0.5 or best == float("inf"):
            started = time.perf_counter()
            text = model.generate_text('"hi"', opts)
            took = time.perf_counter() - started
            best, spent = min(best, took), spent + took
        figures[size] = [best, len(json.loads(text)["warnings"]), len(text)]
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--module", action="append", metavar="NAME=PATH",
                        help="a module file or CMake tree (default: after=build/release); repeat to compare")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--series", help="comma-separated series names (default: all)")
    parser.add_argument("--quick", action="store_true", help="the first three sizes of each series")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        base_url, series, sizes = args.child
        print(json.dumps(child(base_url, series, [int(s) for s in sizes.split(",")])))
        return

    envs = module_envs(args.module)
    builds = list(envs)
    chosen = args.series.split(",") if args.series else list(SERIES)
    call_path.compile_tools()
    server = subprocess.Popen([str(call_path.WORK / "server"), "1"], stdout=subprocess.PIPE, text=True)
    runs = {(b, s): [] for b in builds for s in chosen}
    try:
        base_url = f"http://127.0.0.1:{int(server.stdout.readline())}/v1"
        for i in range(args.rounds):
            for series in chosen:
                sizes = SERIES[series][:3] if args.quick else SERIES[series]
                for build in builds if i % 2 == 0 else reversed(builds):
                    argv = [sys.executable, __file__, "--child", base_url, series,
                            ",".join(map(str, sizes))]
                    runs[(build, series)].append(call_path.run_json(argv, envs[build]))
                print(f"round {i + 1}: {series} measured", file=sys.stderr, flush=True)
    finally:
        server.kill()
        server.wait()

    head = ["series", "size"]
    for build in builds:
        head += [f"{build} s", f"{build} growth", f"{build} warnings", f"{build} result"]
    head += [f"{build}/{builds[0]}" for build in builds[1:]]
    print("| " + " | ".join(head) + " |")
    print("|---" * len(head) + "|")
    for series in chosen:
        sizes = [int(s) for s in runs[(builds[0], series)][0]]
        seconds = {b: [statistics.median(r[str(n)][0] for r in runs[(b, series)]) for n in sizes]
                   for b in builds}
        for k, size in enumerate(sizes):
            cells = [series, f"{size:,}"]
            for build in builds:
                last = runs[(build, series)][-1][str(size)]
                growth = f"{seconds[build][k] / seconds[build][k - 1]:.2f}" if k else ""
                cells += [f"{seconds[build][k]:.4f}", growth, f"{last[1]:,}", f"{last[2]:,} B"]
            cells += [f"{seconds[b][k] / seconds[builds[0]][k]:.4f}" for b in builds[1:]]
            print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
