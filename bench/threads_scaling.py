#!/usr/bin/env python3
"""Do Python threads that use their results keep scaling? One run, several module builds.

    .venv/bin/python bench/threads_scaling.py [--build NAME=DIR ...] [--seconds 1.0] [--runs 5]
                                              [--threads 8] [--count]

Starts the call-path benchmark's epoll server (bench/call_path/server.c) pinned to the last two
cores and measures, in fresh processes pinned to the other cores, the rate of 1 and N Python
threads that each make calls in a loop: bare (`generate_text`), and with `json.loads` of each
result. A control without the module does the same with a 150 µs `time.sleep` in place of the call
(and parses the same text). Each build and the control are measured once per run, in turn, so
that drift of a shared machine shifts them alike; the ratios are taken within each run and their
median printed.

A second control, "busy", is the same loop with a call that costs what qelvo's does without
qelvo: it waits as long as a qelvo call waits for the server and then spends as much CPU as a
qelvo call does, with the lock released (hashing, which releases it for long inputs). Both are
taken from a qelvo call on one thread before the runs. Threads that each burn CPU outside the lock
hand it over more slowly than threads that sleep (a waiter must find a free core, a holder can be
preempted), so this control, not the sleep one, is what a call that holds the lock only for its
arguments and its result can reach on the same cores.

The key figure is "parse/bare N": the rate of N threads that parse their results over the rate of
N threads that do not.

With --count (root, perf with uprobes) it also counts, per call on one thread, the interpreter
lock's hand-overs: the entries of PyEval_SaveThread and PyEval_RestoreThread, of
PyGILState_Ensure, and of libpython's internal take_gil / drop_gil, which every acquisition and
release goes through (signal checks, forced switches, GILState from other threads). Counted with
`perf stat` over two runs of different lengths, so that start-up and exit cancel out.

A report, not a test.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import sysconfig
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The call-path benchmark's pieces: its threaded call loop, its core split and its server.
sys.path.insert(0, str(ROOT / "bench" / "call_path"))
import bench as call_path  # noqa: E402
from client import threaded_rate  # noqa: E402
from bench import cores, pinned  # noqa: E402
WORK = ROOT / "build" / "threads_scaling"
PROMPT = json.dumps([{"role": "user", "content": "hi"}])
SLEEP = 150e-6
CONTROL = "control"
BUSY = "busy"
PROBES = ("PyEval_SaveThread", "PyEval_RestoreThread", "PyGILState_Ensure", "take_gil", "drop_gil")


# ---- in the measured process -------------------------------------------------------------------


def cpu_per_call(call, calls):
    """Seconds of this process's CPU and of wall time per call, one thread."""
    cpu, wall = time.process_time(), time.perf_counter()
    for _ in range(calls):
        call()
    return (time.process_time() - cpu) / calls, (time.perf_counter() - wall) / calls


def busy_call(cpu, wall):
    """A call that waits `wall - cpu` seconds, then spends what is left of `cpu` without the lock."""
    import hashlib

    sha = hashlib.sha256
    sleep = time.sleep
    # A short sleep oversleeps by a near constant amount here: it is taken off the wait.
    wanted = max(wall - cpu, 0.0)
    _, slept = cpu_per_call(lambda: sleep(wanted), 300)
    wait = max(wanted - (slept - wanted), 0.0)
    own, _ = cpu_per_call(lambda: sleep(wait), 300)  # the loop and the sleep's own CPU
    block = b"\0" * (1 << 20)
    per_byte, _ = cpu_per_call(lambda: sha(block).digest(), 50)
    data = b"\0" * max(int((cpu - own) / per_byte * (1 << 20)), 4096)  # long enough to release the lock

    def call():
        sleep(wait)
        sha(data).digest()

    return call


def calls_for(kind, port, busy=None):
    import qelvo

    model = qelvo.openai("sk-bench", "m", f"http://127.0.0.1:{port}/v1")
    text = model.generate_text(PROMPT)
    if kind == BUSY:
        call, loads = busy_call(*busy), json.loads

        def bare():
            call()

        def parse():
            call()
            loads(text)

    elif kind == CONTROL:
        sleep, loads = time.sleep, json.loads

        def bare():
            sleep(SLEEP)

        def parse():
            sleep(SLEEP)
            loads(text)

    else:
        generate, loads = model.generate_text, json.loads

        def bare():
            generate(PROMPT)

        def parse():
            loads(generate(PROMPT))

    return bare, parse, len(text)


def measure(kind, port, seconds, threads, busy=None):
    bare, parse, size = calls_for(kind, port, busy)
    for _ in range(300):
        parse()
    out = {"result_chars": size}
    out["cpu_us"], out["wall_us"] = (x * 1e6 for x in cpu_per_call(bare, 2000))
    for name, call in (("bare", bare), ("parse", parse)):
        for n in (1, threads):
            out[f"{name} {n}"] = threaded_rate(call, n, seconds)
    print(json.dumps(out))


def cost(kind, port):
    """CPU and wall time of one bare call on one thread, for the busy control to copy."""
    bare, _, _ = calls_for(kind, port)
    for _ in range(300):
        bare()
    cpu, wall = cpu_per_call(bare, 2000)
    print(json.dumps({"cpu": cpu, "wall": wall}))


def count_loop(kind, port, calls, threads):
    """`calls` calls in all: bare on one thread, or parsing their results on `threads`."""
    bare, parse, _ = calls_for(kind, port)
    if threads == 1:
        for _ in range(calls):
            bare()
        return

    def worker():
        for _ in range(calls // threads):
            parse()

    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()


# ---- the driver --------------------------------------------------------------------------------


def module_dir(build):
    found = next(pathlib.Path(build).glob("src/python/qelvo*.so"), None)
    if found is None:
        raise SystemExit(f"no qelvo module under {build}/src/python")
    return str(found.parent)


def env_for(build):
    env = dict(os.environ, PYTHONPATH=module_dir(build), NO_PROXY="*")
    env.pop("QELVO_LOG", None)
    return env


def run_worker(argv, env):
    out = subprocess.run(argv, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed:\n{out.stderr[-2000:]}")
    return out


def libpython():
    name = sysconfig.get_config_var("INSTSONAME") or ""
    path = pathlib.Path(sysconfig.get_config_var("LIBDIR") or "") / name
    return str(path) if name and path.exists() else None


class Probes:
    """uprobes on libpython's lock functions, added for the run and removed after it."""

    def __init__(self):
        self.lib = libpython()
        self.events = []
        self.restored = None
        if self.lib is None or shutil.which("perf") is None:
            return
        for name in PROBES:
            if self.add(f"qelvo_gil_{name}={name}"):
                self.events.append(name)
        if self.events:
            group = self.group()
            self.events = [(name, f"{group}:qelvo_gil_{name}") for name in self.events]
            if self.add("qelvo_gil_restored=PyEval_RestoreThread%return"):
                self.restored = f"{group}:qelvo_gil_restored__return"

    def add(self, spec):
        return subprocess.run(["perf", "probe", "-q", "-x", self.lib, "-a", spec], capture_output=True).returncode == 0

    def group(self):
        out = subprocess.run(["perf", "probe", "-l"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            event = line.split()[0] if line.split() else ""
            if ":qelvo_gil_" in event:
                return event.split(":")[0]
        return "probe_libpython3"

    def close(self):
        if self.events:
            subprocess.run(["perf", "probe", "-q", "-d", "qelvo_gil_*"], capture_output=True)

    def count(self, argv, env):
        spec = ",".join(event for _, event in self.events)
        out = run_worker(["perf", "stat", "-x", ",", "-e", spec, "--", *argv], env)
        counts = {}
        for line in out.stderr.splitlines():
            fields = line.split(",")
            for name, event in self.events:
                if len(fields) > 2 and fields[2] == event:
                    counts[name] = float(fields[0]) if fields[0].replace(".", "").isdigit() else float("nan")
        return counts

    def held(self, argv, env, calls):
        """Median time from the return of PyEval_RestoreThread to the next PyEval_SaveThread on the
        calling thread: the lock held per call (with the loop's own bytecode and the probes')."""
        data = WORK / "held.data"
        saved = dict(self.events)["PyEval_SaveThread"]
        run_worker(["perf", "record", "-q", "-o", str(data), "-e", saved, "-e", self.restored, "--", *argv], env)
        out = subprocess.run(["perf", "script", "--ns", "-i", str(data), "-F", "tid,time,event"],
                             capture_output=True, text=True).stdout
        spans, restored_at = {}, {}
        for line in out.splitlines():
            fields = line.split()
            if len(fields) < 3:
                continue
            tid, at, event = fields[0], float(fields[1].rstrip(":")), fields[2].rstrip(":")
            if event == self.restored:
                restored_at.setdefault(tid, at)  # the PLT's return probe fires too: keep the first
            elif tid in restored_at:
                spans.setdefault(tid, []).append(at - restored_at.pop(tid))
        busiest = max(spans.values(), key=len)[-int(calls * 0.9):]  # the call loop, not the imports
        return statistics.median(busiest) * 1e6


def per_call_counts(probes, argv, env, calls, threads):
    short = probes.count([*argv, str(calls), str(threads)], env)
    long = probes.count([*argv, str(3 * calls), str(threads)], env)
    return {name: (long[name] - short[name]) / (2 * calls) for name in short}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", metavar="NAME=DIR",
                        help="a module build to measure (default: after=build/bench)")
    parser.add_argument("--seconds", type=float, default=1.0, help="time per rate measurement")
    parser.add_argument("--runs", type=int, default=5, help="repetitions (median of the ratios)")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--count", action="store_true", help="count lock hand-overs per call (perf uprobes)")
    parser.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        mode, kind, port = args.worker[0], args.worker[1], int(args.worker[2])
        if mode == "measure":
            busy = tuple(map(float, args.worker[5:7])) if kind == BUSY else None
            measure(kind, port, float(args.worker[3]), int(args.worker[4]), busy)
        elif mode == "cost":
            cost(kind, port)
        else:
            count_loop(kind, port, int(args.worker[3]), int(args.worker[4]))
        return

    builds = dict(b.split("=", 1) for b in (args.build or [f"after={ROOT / 'build' / 'bench'}"]))
    WORK.mkdir(parents=True, exist_ok=True)
    call_path.compile_tools()
    server_exe = call_path.WORK / "server"
    server_cpus, client_cpus = cores()
    server = subprocess.Popen(pinned(server_cpus, [str(server_exe), "2"]), stdout=subprocess.PIPE, text=True)
    probes = None
    try:
        port = int(server.stdout.readline())
        me = [sys.executable, str(pathlib.Path(__file__).resolve()), "--worker"]
        kinds = [*builds, CONTROL, BUSY]
        control_build = next(iter(builds.values()))
        envs = {k: env_for(builds.get(k, control_build)) for k in kinds}
        # The busy control's call costs what the first build's does on one thread.
        first = next(iter(builds))
        probed = json.loads(run_worker(pinned(client_cpus, [*me, "cost", first, str(port)]),
                                       envs[first]).stdout.strip().splitlines()[-1])
        busy = [str(probed["cpu"]), str(probed["wall"])]

        if args.count:
            probes = Probes()
            if not probes.events:
                print("count: perf uprobes on libpython are not available here", file=sys.stderr)
            else:
                print(f"Interpreter lock per call ({', '.join(n for n, _ in probes.events)}; held: median "
                      "time from the return of PyEval_RestoreThread to the next PyEval_SaveThread, bare, one thread):")
                for threads in (1, args.threads):
                    label = "bare, 1 thread" if threads == 1 else f"parse, {threads} threads"
                    for kind in [*builds, CONTROL]:
                        argv = pinned(client_cpus, [*me, "count", kind, str(port)])
                        counts = per_call_counts(probes, argv, envs[kind], 2000, threads)
                        line = "  ".join(f"{n} {counts.get(n, float('nan')):.2f}" for n, _ in probes.events)
                        if threads == 1 and probes.restored:
                            line += f"  held {probes.held([*argv, '3000', '1'], envs[kind], 3000):.2f} µs"
                        print(f"  {label:>18} {kind:>10}: {line}")
                print()

        runs = {k: [] for k in kinds}
        for i in range(args.runs):
            order = kinds if i % 2 == 0 else list(reversed(kinds))
            for kind in order:
                argv = pinned(client_cpus, [*me, "measure", kind, str(port), str(args.seconds), str(args.threads),
                                            *(busy if kind == BUSY else [])])
                runs[kind].append(json.loads(run_worker(argv, envs[kind]).stdout.strip().splitlines()[-1]))
    finally:
        if probes is not None:
            probes.close()
            (WORK / "held.data").unlink(missing_ok=True)
        server.kill()
        server.wait()

    n = args.threads
    cols = [f"bare 1", f"bare {n}", f"parse 1", f"parse {n}"]
    ratios = {
        f"bare {n}/1": lambda r: r[f"bare {n}"] / r["bare 1"],
        f"parse {n}/1": lambda r: r[f"parse {n}"] / r["parse 1"],
        f"parse/bare {n}": lambda r: r[f"parse {n}"] / r[f"bare {n}"],
    }
    print(f"calls/s (median of {args.runs} runs; result {runs[kinds[0]][0]['result_chars']} chars; "
          f"control: {SLEEP * 1e6:.0f} µs sleep per call; busy: CPU and wall time per call, one thread, "
          f"{statistics.median(r['cpu_us'] for r in runs[BUSY]):.0f} and {statistics.median(r['wall_us'] for r in runs[BUSY]):.0f} µs, "
          f"{first}'s {statistics.median(r['cpu_us'] for r in runs[first]):.0f} and "
          f"{statistics.median(r['wall_us'] for r in runs[first]):.0f} µs)")
    head = f"{'':>10} " + " ".join(f"{c:>10}" for c in cols) + " " + " ".join(f"{c:>14}" for c in ratios)
    print(head)
    for kind in kinds:
        rs = runs[kind]
        rates = " ".join(f"{statistics.median(r[c] for r in rs):>10,.0f}" for c in cols)
        rat = " ".join(f"{statistics.median(f(r) for r in rs):>14.2f}" for f in ratios.values())
        print(f"{kind:>10} {rates} {rat}")
    print()
    print(f"parse/bare {n} in each run:")
    for kind in kinds:
        print(f"{kind:>10} " + " ".join(f"{r[f'parse {n}'] / r[f'bare {n}']:.2f}" for r in runs[kind]))
    if len(builds) > 1:
        print()
        print(f"against {first} in each run (parse {n}):")
        for kind in list(builds)[1:]:
            print(f"{kind:>10} " + " ".join(f"{b[f'parse {n}'] / a[f'parse {n}']:.2f}"
                                             for a, b in zip(runs[first], runs[kind])))


if __name__ == "__main__":
    main()
