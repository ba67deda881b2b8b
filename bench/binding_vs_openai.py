#!/usr/bin/env python3
"""qelvo's Python binding next to the official OpenAI Python SDK, in one run, against the same local
OpenAI-compatible server (tests/python/mocks/openai_slow.py, one process per core sharing one port).

    PYTHONPATH=build/release/src/python .venv/bin/python bench/binding_vs_openai.py [--seconds S]

Reports, for both clients: import time; calls per second and latency of a plain chat call on one
thread, with the latency of a bare HTTP round trip to the same server as the floor ("added" is the
difference); stream chunks per second; calls per second with 1, 2, 4 and 8 threads. Then the
ratios. Stream events are written by the server in one piece, so the stream figures measure the
clients. The server is Python: at high call rates it limits both clients alike. A report, not a test: it never fails on a timing.
"""

import argparse
import http.client
import json
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from openai_slow_server import SlowServer  # noqa: E402

PROMPT = [{"role": "user", "content": "hi"}]
STREAM_CHUNKS = 2000


def import_time(module: str) -> float:
    """Best of 7 fresh interpreters, in milliseconds."""
    code = f"import time; t = time.perf_counter(); import {module}; print(time.perf_counter() - t)"
    best = float("inf")
    for _ in range(7):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ)
        if out.returncode != 0:
            return float("nan")
        best = min(best, float(out.stdout.strip()))
    return best * 1000


def timed_calls(fn, seconds: float):
    """Calls fn repeatedly for about `seconds`; returns (calls per second, median latency in ms)."""
    for _ in range(20):
        fn()
    latencies = []
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        t = time.perf_counter()
        fn()
        latencies.append(time.perf_counter() - t)
    elapsed = time.perf_counter() - start
    return len(latencies) / elapsed, statistics.median(latencies) * 1000


def threaded_rate(fn, threads: int, seconds: float) -> float:
    for _ in range(10):
        fn()
    counts = [0] * threads
    stop = threading.Event()

    def worker(i):
        while not stop.is_set():
            fn()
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


def stream_rate(fn) -> float:
    """Chunks per second of one stream of STREAM_CHUNKS content chunks (best of 3)."""
    best = 0.0
    for _ in range(3):
        start = time.perf_counter()
        n = fn()
        best = max(best, n / (time.perf_counter() - start))
    return best


def bare_http(port: int):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    body = json.dumps({"model": "m", "messages": PROMPT})

    def call():
        conn.request("POST", "/v1/chat/completions", body, {"Content-Type": "application/json"})
        conn.getresponse().read()

    return call


def qelvo_client(server):
    import qelvo

    if not hasattr(qelvo, "openai"):
        return None
    model = qelvo.openai("sk-bench", "m", server.base_url)
    streamer = qelvo.openai("sk-bench", f"m;chunks={STREAM_CHUNKS};burst", server.base_url)
    prompt = json.dumps(PROMPT)

    def call():
        model.generate_text(prompt)

    def stream():
        return sum(1 for p in streamer.stream_text(prompt) if p.startswith('{"TextDelta"'))

    return call, stream


def sdk_client(server):
    import openai

    client = openai.OpenAI(api_key="sk-bench", base_url=server.base_url, max_retries=0)

    def call():
        client.chat.completions.create(model="m", messages=PROMPT)

    def stream():
        n = 0
        for chunk in client.chat.completions.create(model=f"m;chunks={STREAM_CHUNKS};burst", messages=PROMPT, stream=True):
            if chunk.choices and chunk.choices[0].delta.content:
                n += 1
        return n

    return call, stream


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=2.0, help="time per measurement")
    args = parser.parse_args()

    print(f"import qelvo:  {import_time('qelvo'):8.1f} ms")
    print(f"import openai: {import_time('openai'):8.1f} ms")

    server = SlowServer(workers=os.cpu_count() or 1)
    try:
        floor_rate, floor_ms = timed_calls(bare_http(server.port), args.seconds)
        print(f"\nbare HTTP round trip (http.client, keep-alive): {floor_rate:8.0f} calls/s, {floor_ms:.3f} ms")
        clients = {"qelvo": qelvo_client(server), "openai SDK": sdk_client(server)}
        if clients["qelvo"] is None:
            print("qelvo.openai is missing from this build: only the SDK is measured")
            del clients["qelvo"]
        figures = {}
        for name, (call, stream) in clients.items():
            rate, ms = timed_calls(call, args.seconds)
            chunks = stream_rate(stream)
            threads = {n: threaded_rate(call, n, args.seconds) for n in (1, 2, 4, 8)}
            figures[name] = (rate, ms, chunks, threads)
            print(f"\n{name}:")
            print(f"  generate, 1 thread: {rate:8.0f} calls/s, median {ms:.3f} ms, added {ms - floor_ms:.3f} ms")
            print(f"  stream:             {chunks:8.0f} chunks/s")
            print("  threads:            " + ", ".join(f"{n}: {r:.0f}/s" for n, r in threads.items()))
            print("  scaling vs 1 thread: " + ", ".join(f"{n}: {r / threads[1]:.2f}x" for n, r in threads.items()))
        if len(figures) == 2:
            q, s = figures["qelvo"], figures["openai SDK"]
            print("\nqelvo / SDK:")
            print(f"  calls/s (1 thread): {q[0] / s[0]:.2f}x")
            added_q, added_s = q[1] - floor_ms, s[1] - floor_ms
            if added_q > 0:
                print(f"  added latency:      {added_s / added_q:.2f}x less ({added_q:.3f} vs {added_s:.3f} ms)")
            print(f"  stream chunks/s:    {q[2] / s[2]:.2f}x")
            print("  calls/s by threads: " + ", ".join(f"{n}: {q[3][n] / s[3][n]:.2f}x" for n in (1, 2, 4, 8)))
    finally:
        server.close()


if __name__ == "__main__":
    main()
