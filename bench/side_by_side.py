"""The driver the overhead benchmarks share: several builds of the module measured side by side in
one run against the call-path benchmark's epoll server (bench/call_path/server.c, pinned to the
last two cores), each set-up's rate reported as a ratio to the bare set-up of the same process.

A benchmark script hands `run` its set-up names and a `measure(base_url, threads, seconds)` that,
in a fresh process importing one build's module, returns calls per second of each set-up (taking
turns by `in_turns`, so that drift hits them alike). Every round starts one such process per build and thread
count, the builds in alternating order; a figure is the median of its rounds.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench" / "call_path"))
import bench as call_path  # noqa: E402
from bench import cores, pinned, run_json  # noqa: E402
from client import threaded_rate  # noqa: E402,F401  (the measuring loop of every set-up)

sys.path.insert(0, str(ROOT / "bench"))
from sdk_side_by_side import module_dir  # noqa: E402


def module_envs(module_args):
    """The builds of `--module NAME=PATH` arguments (default: after=build/release), each as the
    environment of a process that imports it."""
    modules = dict(m.split("=", 1) for m in (module_args or [f"after={ROOT / 'build' / 'release'}"]))
    envs = {}
    for name, path in modules.items():
        env = dict(os.environ, PYTHONPATH=module_dir(path), NO_PROXY="*")
        env.pop("QELVO_LOG", None)
        envs[name] = env
    return envs


def in_turns(setups, rate_of):
    """Each set-up's rate, measured twice (the set-ups in order, then in reverse) and averaged, so
    that a set-up's place in the turn does not bias its figure."""
    rates = {setup: [] for setup in setups}
    for setup in [*setups, *reversed(setups)]:
        rates[setup].append(rate_of(setup))
    return {setup: statistics.fmean(values) for setup, values in rates.items()}


def run(script, setups, measure, description):
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module", action="append", metavar="NAME=PATH",
                        help="a module file or CMake tree (default: after=build/release); repeat to compare")
    parser.add_argument("--threads", default="1,8", help="thread counts, comma-separated")
    parser.add_argument("--seconds", type=float, default=1.0, help="time per measurement")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        base_url, threads, seconds = args.child[0], int(args.child[1]), float(args.child[2])
        print(json.dumps(measure(base_url, threads, seconds)))
        return

    envs = module_envs(args.module)
    modules = list(envs)
    thread_counts = [int(t) for t in args.threads.split(",")]
    call_path.compile_tools()
    server_cpus, client_cpus = cores()
    server = subprocess.Popen(pinned(server_cpus, [str(call_path.WORK / "server"), "2"]),
                              stdout=subprocess.PIPE, text=True)
    rates = {(m, t, s): [] for m in modules for t in thread_counts for s in setups}
    ratios = {(m, t, s): [] for m in modules for t in thread_counts for s in setups}
    try:
        base_url = f"http://127.0.0.1:{int(server.stdout.readline())}/v1"
        names = list(modules)
        for i in range(args.rounds):
            for threads in thread_counts:
                for name in names if i % 2 == 0 else reversed(names):
                    argv = [sys.executable, str(script), "--child", base_url, str(threads), str(args.seconds)]
                    figures = run_json(pinned(client_cpus, argv), envs[name])
                    for setup in setups:
                        rates[(name, threads, setup)].append(figures[setup])
                        ratios[(name, threads, setup)].append(figures[setup] / figures[setups[0]])
            print(f"round {i + 1} of {args.rounds} measured", file=sys.stderr, flush=True)
    finally:
        server.kill()
        server.wait()

    print(f"\ncalls per second and ratio to {setups[0]!r} in the same process "
          f"(median of {args.rounds} rounds of {args.seconds} s)")
    columns = [(m, t) for t in thread_counts for m in modules]
    print("| set-up | " + " | ".join(f"{m}, {t} thr" for m, t in columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for setup in setups:
        cells = [f"{statistics.median(rates[(m, t, setup)]):,.0f} ({statistics.median(ratios[(m, t, setup)]):.3f})"
                 for m, t in columns]
        print(f"| {setup} | " + " | ".join(cells) + " |")
