"""One client of the call-path benchmark, measured in a process of its own (run by bench.py).

    client.py CLIENT PORT SECONDS [CPU]   CLIENT: qelvo | openai | litellm

With CPU, the one-thread figures (calls and streams) are taken with the calling thread on that
core alone, the core the floor is measured on; the threaded rates use every core of the process.

Prints one JSON object: memory after 1,000 calls, calls/s and median latency on one thread, CPU
time and context switches per call, chunks/s of a 2,000-chunk stream read by a Python loop, time
to its first text chunk (and to that of a 3-chunk stream; each stream right after thirty calls),
and calls/s at 1, 2, 4 and 8 threads.
"""

import json
import os
import resource
import statistics
import sys
import threading
import time

PROMPT = [{"role": "user", "content": "hi"}]
LONG = 2000
CALLS_BEFORE_STREAM = 30


def make_qelvo(base_url):
    import qelvo

    model = qelvo.openai("sk-bench", "m", base_url)
    prompt = json.dumps(PROMPT)
    models = {}

    def call():
        model.generate_text(prompt)

    def stream(chunks, on_first):
        m = models.get(chunks)
        if m is None:
            m = models[chunks] = qelvo.openai("sk-bench", f"m;chunks={chunks}", base_url)
        n = 0
        for part in m.stream_text(prompt):
            if part.startswith('{"TextDelta"') and not part.endswith('"delta":""}}'):
                if n == 0:
                    on_first()
                n += 1
        return n

    return call, stream


def make_openai(base_url):
    import openai

    client = openai.OpenAI(api_key="sk-bench", base_url=base_url, max_retries=0)

    def call():
        client.chat.completions.create(model="m", messages=PROMPT)

    def stream(chunks, on_first):
        n = 0
        for chunk in client.chat.completions.create(model=f"m;chunks={chunks}", messages=PROMPT, stream=True):
            if chunk.choices and chunk.choices[0].delta.content:
                if n == 0:
                    on_first()
                n += 1
        return n

    return call, stream


def make_litellm(base_url):
    import litellm

    def call():
        litellm.completion(model="openai/m", api_base=base_url, api_key="sk-bench", messages=PROMPT, max_retries=0)

    def stream(chunks, on_first):
        n = 0
        for chunk in litellm.completion(
            model=f"openai/m;chunks={chunks}", api_base=base_url, api_key="sk-bench", messages=PROMPT, stream=True
        ):
            if chunk.choices and chunk.choices[0].delta.content:
                if n == 0:
                    on_first()
                n += 1
        return n

    return call, stream


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def cpu_and_switches():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime, r.ru_nvcsw + r.ru_nivcsw


def single_thread(call, seconds):
    latencies = []
    cpu0, cs0 = cpu_and_switches()
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        t = time.perf_counter()
        call()
        latencies.append(time.perf_counter() - t)
    elapsed = time.perf_counter() - start
    cpu1, cs1 = cpu_and_switches()
    n = len(latencies)
    return {
        "rate": n / elapsed,
        "latency_us": statistics.median(latencies) * 1e6,
        "cpu_us": (cpu1 - cpu0) / n * 1e6,
        "switches": (cs1 - cs0) / n,
    }


def threaded_rate(call, threads, seconds):
    counts = [0] * threads
    stop = threading.Event()

    def worker(i):
        call()
        while not stop.is_set():
            call()
            counts[i] += 1

    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    time.sleep(0.2)  # every thread warmed up
    c0 = sum(counts)
    start = time.perf_counter()
    time.sleep(seconds)
    c1 = sum(counts)
    elapsed = time.perf_counter() - start
    stop.set()
    for t in pool:
        t.join()
    return (c1 - c0) / elapsed


def stream_figures(call, stream, chunks, rounds):
    rates, firsts = [], []
    for i in range(rounds + 2):
        first = []
        # Thirty calls just before each stream, as the floor makes: on a virtual machine the round
        # trips after some milliseconds without one are slower for every client (a raw socket
        # reading a long reply slowly is too), and reading the previous stream takes each client a
        # different time; without them the figure would measure that time.
        for _ in range(CALLS_BEFORE_STREAM):
            call()
        start = time.perf_counter()
        n = stream(chunks, lambda: first.append(time.perf_counter()))
        elapsed = time.perf_counter() - start
        if n != chunks:
            raise SystemExit(f"stream gave {n} chunks, expected {chunks}")
        if i >= 2:
            rates.append(n / elapsed)
            firsts.append((first[0] - start) * 1e6)
    return max(rates), statistics.median(firsts)


def main():
    name, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    base_url = f"http://127.0.0.1:{port}/v1"
    call, stream = {"qelvo": make_qelvo, "openai": make_openai, "litellm": make_litellm}[name](base_url)
    for _ in range(1000):
        call()
    out = {"memory_mb": rss_mb()}
    every_cpu = os.sched_getaffinity(0)
    if len(sys.argv) > 4:
        os.sched_setaffinity(0, {int(sys.argv[4])})  # this thread only: made threads are not pinned
    out.update(single_thread(call, seconds))
    rounds = 9 if name != "litellm" else 3
    out["chunks_per_s"], out["first_chunk_us"] = stream_figures(call, stream, LONG, rounds)
    _, out["first_chunk_short_us"] = stream_figures(call, stream, 3, rounds)
    os.sched_setaffinity(0, every_cpu)  # before the threads, which inherit it
    out["threads"] = {str(n): threaded_rate(call, n, seconds) for n in (1, 2, 4, 8)}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
