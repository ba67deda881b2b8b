#!/usr/bin/env python3
"""The call path next to the wire: qelvo, the libcurl floor, the OpenAI SDK and LiteLLM in one run.

    .venv/bin/python bench/call_path/bench.py [--build build/release] [--seconds 1.5] [--runs 3]

Builds the benchmark's own epoll server and a libcurl C client (one reused handle: the floor),
starts the server pinned to the last two cores, then measures each client in fresh processes
pinned to the other cores, its one-thread figures on the floor's core, the floor and every client
once per run (median of --runs runs per figure), and prints one table, with each client's figures
as ratios to the floor and to qelvo. Every client, the floor included, makes thirty calls before
each stream it times, so that each first chunk comes on an equally busy connection. The server's
capacity is measured first with several floor clients at once, to show it is far above every
client's rate. LiteLLM lives in a virtual environment of its own under build/
(bench/call_path/requirements-bench.txt), made on first use, so that its dependencies never touch
the test environment. A report, not a test.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = pathlib.Path(__file__).resolve().parent
WORK = ROOT / "build" / "call_path_bench"
CLIENTS = {"qelvo": "qelvo", "openai": "OpenAI SDK", "litellm": "LiteLLM"}
IMPORTS = {"qelvo": "qelvo", "openai": "openai", "litellm": "litellm"}


def compile_tools():
    WORK.mkdir(parents=True, exist_ok=True)
    cc = shutil.which("cc") or "gcc"
    for name, libs in (("server", ["-lpthread"]), ("floor", ["-lcurl"])):
        src, exe = HERE / f"{name}.c", WORK / name
        if not exe.exists() or exe.stat().st_mtime < src.stat().st_mtime:
            subprocess.run([cc, "-O2", "-o", str(exe), str(src), *libs], check=True)


def bench_python():
    """The interpreter of the bench-only environment (LiteLLM), made on first use."""
    venv = WORK / "venv"
    py = venv / "bin" / "python"
    req = HERE / "requirements-bench.txt"
    stamp = venv / ".requirements-stamp"
    if not py.exists():
        subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", str(venv)], check=True)
    if not stamp.exists() or stamp.read_text() != req.read_text():
        print("bench: installing requirements-bench.txt into", venv, flush=True)
        subprocess.run([str(py), "-m", "pip", "install", "-q", "-r", str(req)], check=True)
        stamp.write_text(req.read_text())
    return str(py)


def cores():
    avail = sorted(os.sched_getaffinity(0))
    if len(avail) < 4:
        return None, None
    return avail[-2:], avail[:-2]


def pinned(cpus, argv):
    return (["taskset", "-c", ",".join(map(str, cpus))] if cpus else []) + argv


def run_json(argv, env=None):
    out = subprocess.run(argv, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed:\n{out.stderr[-2000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def import_ms(python, module, env):
    code = f"import time; t = time.perf_counter(); import {module}; print(time.perf_counter() - t)"
    best = float("inf")
    for _ in range(5):
        out = subprocess.run([python, "-c", code], capture_output=True, text=True, env=env)
        if out.returncode != 0:
            return float("nan")
        best = min(best, float(out.stdout.strip()))
    return best * 1000


def median_of(runs):
    """Per-figure median of several runs' dicts (nested dicts too)."""
    out = {}
    for key, value in runs[0].items():
        if isinstance(value, dict):
            out[key] = median_of([r[key] for r in runs])
        else:
            out[key] = statistics.median(r[key] for r in runs)
    return out


def fmt(value, unit):
    if value != value:  # nan
        return "n/a"
    if unit == "/s":
        return f"{value / 1e6:.2f} M" if value >= 1e6 else f"{value / 1e3:.1f} k" if value >= 1e4 else f"{value:,.0f}"
    if unit == "µs":
        return f"{value:,.0f} µs"
    if unit == "ms":
        return f"{value:,.1f} ms"
    if unit == "MB":
        return f"{value:.1f} MB"
    return f"{value:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), help="CMake tree with the module")
    parser.add_argument("--seconds", type=float, default=1.5, help="time per rate measurement")
    parser.add_argument("--runs", type=int, default=3, help="runs per client (median taken)")
    parser.add_argument("--clients", default="qelvo,openai,litellm")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    module_dir = next(pathlib.Path(args.build).glob("src/python/qelvo*.so")).parent
    compile_tools()
    server_cpus, client_cpus = cores()
    env = dict(os.environ, PYTHONPATH=str(module_dir), LITELLM_LOCAL_MODEL_COST_MAP="True",
               LITELLM_TELEMETRY="False", NO_PROXY="*")
    env.pop("QELVO_LOG", None)
    chosen = args.clients.split(",")
    pythons = {name: sys.executable for name in chosen}
    if "litellm" in chosen:
        pythons["litellm"] = bench_python()

    server = subprocess.Popen(pinned(server_cpus, [str(WORK / "server"), "2"]), stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        floor = str(WORK / "floor")
        figures = {}
        # The server's capacity: several floor clients at once.
        n_par = max(1, len(client_cpus or [0, 1, 2, 3]))
        procs = [subprocess.Popen(pinned([c] if client_cpus else None, [floor, str(port), "calls", "20000"]),
                                  stdout=subprocess.PIPE, text=True) for c in (client_cpus or range(n_par))]
        capacity = sum(json.loads(p.communicate()[0])["rate"] for p in procs)

        # Each run measures the floor and then every client, the one-thread figures on the same
        # core, so that a core whose speed drifts (a shared or virtual machine) shifts them alike.
        one_cpu = client_cpus[:1] if client_cpus else None
        pin_arg = [str(client_cpus[0])] if client_cpus else []
        runs = {name: [] for name in ["floor", *chosen]}
        for i in range(args.runs):
            one = run_json(pinned(one_cpu, [floor, str(port), "calls", "20000"]))
            one.update(run_json(pinned(one_cpu, [floor, str(port), "stream", "2000", "9"])))
            one["first_chunk_short_us"] = run_json(pinned(one_cpu, [floor, str(port), "stream", "3", "9"]))[
                "first_chunk_us"]
            runs["floor"].append(one)
            for name in chosen:
                argv = [pythons[name], str(HERE / "client.py"), name, str(port), str(args.seconds), *pin_arg]
                runs[name].append(run_json(pinned(client_cpus, argv), env))
            print(f"bench: run {i + 1} of {args.runs} measured", file=sys.stderr, flush=True)
        for name, measured in runs.items():
            figures[name] = median_of(measured)
        for name in chosen:
            figures[name]["import_ms"] = import_ms(pythons[name], IMPORTS[name], env)
    finally:
        server.kill()
        server.wait()

    cols = ["qelvo", "floor"] + [c for c in ("openai", "litellm") if c in figures]
    head = {"qelvo": "qelvo", "floor": "libcurl floor", "openai": "OpenAI SDK", "litellm": "LiteLLM"}
    floor = figures["floor"]
    for name in cols:
        f = figures[name]
        f["added_us"] = f["latency_us"] - floor["latency_us"]
        f["first_chunk_added_us"] = f["first_chunk_us"] - floor["first_chunk_us"]
    rows = [
        ("calls/s, one thread", "rate", "/s"),
        ("median latency per call", "latency_us", "µs"),
        ("added latency per call over the floor", "added_us", "µs"),
        ("CPU per call (user+sys)", "cpu_us", "µs"),
        ("context switches per call", "switches", ""),
        ("stream chunks/s to Python (2,000 chunks)", "chunks_per_s", "/s"),
        ("time to first chunk, 2,000-chunk stream", "first_chunk_us", "µs"),
        ("  over the floor's", "first_chunk_added_us", "µs"),
        ("time to first chunk, 3-chunk stream", "first_chunk_short_us", "µs"),
    ] + [(f"calls/s, {n} threads", ("threads", str(n)), "/s") for n in (1, 2, 4, 8)] + [
        ("import, fresh process", "import_ms", "ms"),
        ("memory (RSS) after 1,000 calls", "memory_mb", "MB"),
    ]

    def get(name, key):
        f = figures[name]
        if isinstance(key, tuple):
            f = f.get(key[0], {})
            key = key[1]
        return f.get(key, float("nan"))

    print(f"\nserver capacity: {capacity:,.0f} calls/s with {len(procs)} floor clients at once "
          f"({capacity / max(get('qelvo', ('threads', '8')), 1):.1f}x qelvo's 8-thread rate)")
    print("| figure | " + " | ".join(head[c] for c in cols) + " |")
    print("|---" * (len(cols) + 1) + "|")
    for label, key, unit in rows:
        print(f"| {label} | " + " | ".join(fmt(get(c, key), unit) if not (c == "floor" and key in ("import_ms", "memory_mb")) else "—" for c in cols) + " |")
    q = figures["qelvo"]
    print("\nratios")
    print(f"  qelvo / floor: calls/s {q['rate'] / floor['rate']:.2f}x, CPU per call {q['cpu_us'] / floor['cpu_us']:.1f}x, "
          f"chunks/s {q['chunks_per_s'] / floor['chunks_per_s']:.3f}x, switches {q['switches'] / max(floor['switches'], 1e-9):.1f}x")
    for other in ("openai", "litellm"):
        if other in figures:
            o = figures[other]
            print(f"  qelvo / {head[other]}: calls/s {q['rate'] / o['rate']:.1f}x, added latency {o['added_us'] / max(q['added_us'], 1):.1f}x less, "
                  f"CPU {o['cpu_us'] / q['cpu_us']:.1f}x less, chunks/s {q['chunks_per_s'] / o['chunks_per_s']:.1f}x, "
                  f"8 threads {q['threads']['8'] / o['threads']['8']:.1f}x, import {o['import_ms'] / q['import_ms']:.0f}x faster")
    t = q["threads"]
    print(f"  qelvo scaling 1 -> 8 threads: {t['8'] / t['1']:.2f}x")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"capacity": capacity, "figures": figures}, indent=1))


if __name__ == "__main__":
    main()
