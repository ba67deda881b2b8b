#!/usr/bin/env python3
"""Live transcription over a local WebSocket server (tests/python/mocks/ws_mock.py, which answers
every audio append with a transcription delta carrying that audio), in one run:

    PYTHONPATH=build/release/src/python .venv/bin/python bench/ws_transcription_bench.py

- round trip of one audio chunk: push_audio, then next_part until its delta is back (median, p99);
- audio bytes per second sustained: chunks pushed as fast as back-pressure allows while another
  thread drains the parts;
- memory per open session: the growth of the process's resident memory over many idle sessions.

The first two are measured side by side with a plain client of the `websockets` package doing
the same exchange by hand, and reported as ratios. A report, not a test.
"""

import argparse
import base64
import json
import pathlib
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import qelvo  # noqa: E402
from mocks.ws_mock import WsMock  # noqa: E402
from websockets.sync.client import connect  # noqa: E402

MODEL = "gpt-realtime-whisper"
_paths = [0]


def script(mock, steps):
    _paths[0] += 1
    prefix = f"/b{_paths[0]}"
    mock.script(prefix + "/realtime", {"steps": steps})
    return prefix


def qelvo_session(mock, steps):
    prefix = script(mock, steps)
    model = qelvo.openai_transcription("k", MODEL, base_url=f"http://127.0.0.1:{mock.ws_port}{prefix}")
    session = qelvo.start_transcription_session(model)
    assert "StreamStart" in session.next_part(10000)
    return session


def plain_client(mock):
    prefix = script(mock, [{"echo_deltas": True}])
    ws = connect(f"ws://127.0.0.1:{mock.ws_port}{prefix}/realtime?intent=transcription",
                 max_size=None, compression=None)
    ws.send(json.dumps({"type": "session.update", "session": {"type": "transcription"}}))
    return ws


def append(chunk: bytes) -> str:
    return json.dumps({"type": "input_audio_buffer.append",
                       "audio": base64.b64encode(chunk).decode()}, separators=(",", ":"))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def round_trips(mock, n, size):
    chunk = bytes(size)
    session = qelvo_session(mock, [{"echo_deltas": True}])
    ws = plain_client(mock)
    ours, theirs = [], []
    for _ in range(n):  # taking turns, so drift of the machine hits both alike
        t = time.perf_counter()
        session.push_audio(chunk)
        json.loads(session.next_part(10000))
        ours.append(time.perf_counter() - t)
        t = time.perf_counter()
        ws.send(append(chunk))
        json.loads(ws.recv())
        theirs.append(time.perf_counter() - t)
    session.close()
    ws.close()
    return ours, theirs


def throughput_qelvo(mock, n, size):
    chunk = bytes(size)
    session = qelvo_session(mock, [{"echo_deltas": True}])
    got = [0]

    def drain():
        while got[0] < n and session.next_part(20000) is not None:
            got[0] += 1

    reader = threading.Thread(target=drain)
    t = time.perf_counter()
    reader.start()
    for _ in range(n):
        session.push_audio(chunk)
    reader.join()
    elapsed = time.perf_counter() - t
    session.close()
    return n * size / elapsed


def throughput_plain(mock, n, size):
    chunk = bytes(size)
    ws = plain_client(mock)
    got = [0]
    # The sync client holds one lock while a send waits for the socket, and its reader needs it:
    # with both directions full it would stall for good. A window of chunks in flight is its
    # back-pressure.
    window = threading.Semaphore(8)

    def drain():
        while got[0] < n:
            ws.recv()
            got[0] += 1
            window.release()

    reader = threading.Thread(target=drain)
    t = time.perf_counter()
    reader.start()
    for _ in range(n):
        window.acquire()
        ws.send(append(chunk))
    reader.join()
    elapsed = time.perf_counter() - t
    ws.close()
    return n * size / elapsed


def rss_kib():
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def memory_per_session(mock, count):
    # Warm up the runtime, the TLS-free connection path and the allocator first.
    for s in [qelvo_session(mock, []) for _ in range(8)]:
        s.close()
    time.sleep(0.3)
    before = rss_kib()
    sessions = [qelvo_session(mock, []) for _ in range(count)]
    time.sleep(0.3)
    after = rss_kib()
    for s in sessions:
        s.close()
    return (after - before) / count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--round-trips", type=int, default=500)
    parser.add_argument("--chunk", type=int, default=3200, help="bytes (100 ms of 16 kHz PCM)")
    parser.add_argument("--stream-chunks", type=int, default=500)
    parser.add_argument("--stream-chunk", type=int, default=32768)
    parser.add_argument("--sessions", type=int, default=100)
    args = parser.parse_args()
    with WsMock() as mock:
        ours, theirs = round_trips(mock, args.round_trips, args.chunk)
        med_o, med_t = statistics.median(ours), statistics.median(theirs)
        p99_o, p99_t = percentile(ours, 0.99), percentile(theirs, 0.99)
        print(f"round trip of a {args.chunk}-byte chunk ({args.round_trips} turns each):")
        print(f"  qelvo            median {med_o * 1e6:8.0f} us   p99 {p99_o * 1e6:8.0f} us")
        print(f"  websockets alone median {med_t * 1e6:8.0f} us   p99 {p99_t * 1e6:8.0f} us")
        print(f"  ratio qelvo/plain: median {med_o / med_t:.2f}, p99 {p99_o / p99_t:.2f}")
        rates_o, rates_t = [], []
        for _ in range(3):
            rates_o.append(throughput_qelvo(mock, args.stream_chunks, args.stream_chunk))
            rates_t.append(throughput_plain(mock, args.stream_chunks, args.stream_chunk))
        ro, rt = statistics.median(rates_o), statistics.median(rates_t)
        print(f"audio sustained ({args.stream_chunks} chunks of {args.stream_chunk} bytes, "
              "median of 3):")
        print(f"  qelvo {ro / 1e6:8.1f} MB/s   websockets alone {rt / 1e6:8.1f} MB/s   "
              f"ratio {ro / rt:.2f}")
        per = memory_per_session(mock, args.sessions)
        print(f"memory per open session ({args.sessions} sessions): {per:.0f} KiB "
              f"(target < 256 KiB, ratio to target {per / 256:.2f})")


if __name__ == "__main__":
    main()
