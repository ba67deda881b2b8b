#!/usr/bin/env python3
"""What a bigger prompt costs a call: CPU per call for prompts of 1 KiB, 64 KiB and 1 MiB.

    .venv/bin/python bench/prompt_size.py [--module NAME=PATH ...] [--seconds 1.5] [--runs 3]

PATH is a module file (qelvo.abi3.so) or a CMake tree holding one (default: after=build/release).
Starts the call-path benchmark's epoll server (bench/call_path/server.c) pinned to the last two
cores and measures, in fresh processes pinned to one of the other cores, `generate_text` with a
one-message prompt whose text is the given size: the process's CPU time (user + system, every
thread of it) over the calls it made, with the call-path benchmark's one-thread loop. The libcurl
floor sends the very body the OpenAI provider writes for the same prompt, with one reused handle.
Each module and the floor are measured once per run, in turn, so that drift of a shared machine
shifts them alike; each figure is the median of the runs. The slope is the CPU a KiB of prompt
adds to a call, from 1 KiB to 1 MiB.

A report, not a test.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The call-path benchmark's pieces: its server build, core split and one-thread call loop.
sys.path.insert(0, str(ROOT / "bench" / "call_path"))
import bench as call_path  # noqa: E402
from bench import cores, pinned, run_json  # noqa: E402
from client import single_thread  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
import side_by_side  # noqa: E402

WORK = ROOT / "build" / "prompt_size"
SIZES = {"1 KiB": 1 << 10, "64 KiB": 64 << 10, "1 MiB": 1 << 20}
FLOOR = "libcurl floor"


def prompt_text(size):
    """Prose of `size` UTF-8 bytes with what real prompts hold: line breaks, quotes, tabs, a few
    non-ASCII letters (which json.dumps writes as escapes, as callers' prompts arrive)."""
    piece = 'The "quick" brown fox\tjumps over the lazy dog; Zoë naïvely café-hops.\n'
    text = (piece * (size // len(piece.encode()) + 1)).encode()[:size]
    return text.decode("utf-8", "ignore")


def prompt_json(size):
    return json.dumps([{"role": "user", "content": prompt_text(size)}])


def wire_body(size):
    """The body the OpenAI provider sends for the prompt: compact, non-ASCII as is."""
    body = {"model": "m", "messages": [{"role": "user", "content": prompt_text(size)}]}
    return json.dumps(body, ensure_ascii=False, separators=(",", ":"))


# ---- in the measured process -------------------------------------------------------------------


def measure(port, size, seconds):
    import qelvo

    model = qelvo.openai("sk-bench", "m", f"http://127.0.0.1:{port}/v1")
    prompt = prompt_json(size)
    call = lambda: model.generate_text(prompt)  # noqa: E731
    for _ in range(max(20, 2000 * 1024 // max(size, 1024))):
        call()
    print(json.dumps(single_thread(call, seconds)))


# ---- the driver --------------------------------------------------------------------------------


def floor_calls(size):
    """Calls the floor makes: about as long as a module's measurement, never fewer than 200."""
    return max(200, min(20000, 200 * (1 << 20) // size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", action="append", metavar="NAME=PATH",
                        help="a module file or CMake tree to measure (default: after=build/release)")
    parser.add_argument("--seconds", type=float, default=1.5, help="time per measurement")
    parser.add_argument("--runs", type=int, default=3, help="repetitions (median taken)")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        measure(int(args.worker[0]), int(args.worker[1]), float(args.worker[2]))
        return

    envs = side_by_side.module_envs(args.module)
    modules = list(envs)
    WORK.mkdir(parents=True, exist_ok=True)
    bodies = {}
    for label, size in SIZES.items():
        bodies[label] = WORK / f"body-{size}.json"
        bodies[label].write_text(wire_body(size), encoding="utf-8")
    call_path.compile_tools()
    server_cpus, client_cpus = cores()
    one_cpu = client_cpus[:1] if client_cpus else None
    floor = str(call_path.WORK / "floor")
    server = subprocess.Popen(pinned(server_cpus, [str(call_path.WORK / "server"), "2"]),
                              stdout=subprocess.PIPE, text=True)
    names = [*modules, FLOOR]
    runs = {name: {label: [] for label in SIZES} for name in names}
    try:
        port = int(server.stdout.readline())
        me = [sys.executable, str(pathlib.Path(__file__).resolve()), "--worker", str(port)]
        for i in range(args.runs):
            for label, size in SIZES.items():
                order = names if i % 2 == 0 else list(reversed(names))
                for name in order:
                    if name == FLOOR:
                        argv = [floor, str(port), "calls", str(floor_calls(size)), str(bodies[label])]
                        figures = run_json(pinned(one_cpu, argv))
                    else:
                        argv = [*me, str(size), str(args.seconds)]
                        figures = run_json(pinned(one_cpu, argv), envs[name])
                    runs[name][label].append(figures["cpu_us"])
            print(f"prompt_size: run {i + 1} of {args.runs} measured", file=sys.stderr, flush=True)
    finally:
        server.kill()
        server.wait()

    cpu = {name: {label: statistics.median(v) for label, v in sizes.items()} for name, sizes in runs.items()}
    first, last = next(iter(SIZES)), list(SIZES)[-1]
    kib = (SIZES[last] - SIZES[first]) / 1024
    for name in names:
        cpu[name]["slope"] = (cpu[name][last] - cpu[name][first]) / kib

    print(f"\nCPU per call (user+sys µs, median of {args.runs} runs), one-message prompt of the given size")
    print("| prompt | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for label in SIZES:
        print(f"| {label} | " + " | ".join(f"{cpu[n][label]:,.0f} µs" for n in names) + " |")
    print("| slope | " + " | ".join(f"{cpu[n]['slope']:.2f} µs/KiB" for n in names) + " |")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"cpu_us": cpu, "runs": runs}, indent=1))


if __name__ == "__main__":
    main()
