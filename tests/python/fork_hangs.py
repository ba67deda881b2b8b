#!/usr/bin/env python3
"""Counts the forked children that hang while threads of the parent keep a process-wide lock busy.

    PYTHONPATH=<dir of qelvo.abi3.so> .venv/bin/python tests/python/fork_hangs.py \
        [--forks N] [--parallel K] [--stop-at-first] [SCENARIO ...]

Each scenario starts eight threads that call the module without a pause against a local OpenAI
mock, then forks N times; each child makes one call of its own (and reads what the scenario
reads) and exits. A child still running after its alarm (3 s) is killed by it and counts as hung.
The scenarios, one per lock:

  trace      a traced model: the child calls it and exports the trace
  router     a traced router of two models: the child calls it and aggregates the trace
  log        init_logging("debug") with standard error on a slow 4 KiB pipe: the child logs a call
  session    init_session_store() with inferred sessions: the child calls and lists the sessions
  replay     replays of recorded OpenAI, Mistral and xAI calls (each in its provider's way),
             generated and streamed into a recording ring: the child replays each, replays with
             a model of its own, and reads the ring
  recording  init_recording(dir), the threads calling and streaming with a new model each time:
             the child calls and flushes the file
  proxy      init_proxy() naming the mock as the proxy of a far host, generated and streamed
             through it: the child does both through it
  registry   register_providers() and provider() by registered and built-in name, each
             registered one called: the child registers its own, calls it and looks up another
  pool       multiprocessing.Pool(4), fork start method, mapping traced calls: N // 4 rounds, a
             round that does not return within 6 s counting its four workers as hung
  tls        HTTPS calls and WebSocket (wss) session starts against a local TLS server whose
             self-signed certificate no root vouches for, each a new TLS set-up whose check of
             the certificate fails (the trust store's lock, OpenSSL's lookups): the child makes
             one of each, which must fail in time

Prints one line per scenario: its name, the children forked, the children hung, and the children
that ended with an error of their own call (a call that failed although it should have passed,
a deadline passed included). The fork tests
of test_lifecycle.py run it with --stop-at-first, which ends a scenario at its first hung child.
"""

from __future__ import annotations

import argparse
import fcntl
import itertools
import json
import multiprocessing
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))

import qelvo  # noqa: E402
from openai_mock import OpenAIMock  # noqa: E402
from scripted_server import MockProcess  # noqa: E402

HTTP_MOCK = pathlib.Path(__file__).resolve().parent / "mocks" / "http_mock.py"

PROMPT = json.dumps("hello " * 200)  # long enough to be fingerprinted in blocks
SHORT = json.dumps("hello there")  # a stream of few chunks
CHILD_ALARM_S = 3
TLS_DEADLINE = json.dumps({"max_retries": 0, "timeout": {"total_ms": 1000}})
POOL_ROUND_S = 6

_model = None  # the model the pool's workers call, inherited through fork


def _pool_call(i):
    _model.generate_text(json.dumps(f"pool {i} " + "x" * 300))
    return len(_model.trace_export_jsonl())


def generate_or_stream(model, turn):
    """A call of `model` or a stream of it, by turns."""
    if next(turn) % 2:
        model.generate_text(PROMPT)
    else:
        for _ in model.stream_text(SHORT):
            pass


def generate_and_stream(model):
    model.generate_text(PROMPT)
    for _ in model.stream_text(SHORT):
        pass


def hammer(call, stop):
    def run():
        while not stop.is_set():
            try:
                call()
            except qelvo.QelvoError:
                pass
    threads = [threading.Thread(target=run, daemon=True) for _ in range(8)]
    for thread in threads:
        thread.start()
    return threads


def fork_children(forks, child, parallel, stop_at_first, tidy):
    """Forks `forks` children, at most `parallel` alive at once; returns (hung, failed)."""
    hung = 0
    failed = 0
    alive = 0

    def reap():
        nonlocal hung, failed, alive
        _, status = os.wait()
        alive -= 1
        if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGALRM:
            hung += 1
        elif not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            failed += 1

    for n in range(forks):
        if hung and stop_at_first:
            break
        if n % 100 == 0:
            tidy()  # the mock keeps every request it was sent
        pid = os.fork()
        if pid == 0:
            signal.alarm(CHILD_ALARM_S)
            try:
                child()
                os._exit(0)
            except BaseException:
                os._exit(3)
        alive += 1
        while alive >= parallel:
            reap()
    while alive:
        reap()
    return hung, failed


def self_signed_certificate():
    """A certificate for 127.0.0.1 that no root vouches for, and its key: (cert path, key path)."""
    folder = tempfile.mkdtemp(prefix="qelvo-fork-tls-")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def refused_tls(call):
    """Runs `call`, which must fail on the certificate."""
    try:
        call()
    except qelvo.QelvoError as e:
        if "certificate" not in str(e).lower() and "verify" not in str(e).lower():
            raise
        return
    raise AssertionError("a certificate no root vouches for was accepted")


def slow_stderr_pipe():
    """Standard error on a 4 KiB pipe that a thread drains a little at a time, for good."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
    saved = os.dup(2)
    os.dup2(write_end, 2)
    os.close(write_end)

    def drain():
        while os.read(read_end, 512):
            time.sleep(0.0005)
    threading.Thread(target=drain, daemon=True).start()
    return saved


def run(scenario, forks, mock, parallel, stop_at_first):
    url = mock.base_url
    stop = threading.Event()
    a = qelvo.openai("k", "gpt-4o", url)
    b = qelvo.openai("k", "gpt-4o-mini", url)
    saved_stderr = None
    tidy_up = []
    if scenario == "trace":
        model = a.trace()
        busy = lambda: model.generate_text(PROMPT)  # noqa: E731

        def child():
            model.generate_text(PROMPT)
            model.trace_export_jsonl()
    elif scenario == "router":
        model = qelvo.router([a, b]).trace()
        busy = lambda: model.generate_text(PROMPT)  # noqa: E731

        def child():
            model.generate_text(PROMPT)
            model.trace_aggregate()
    elif scenario == "log":
        saved_stderr = slow_stderr_pipe()
        qelvo.init_logging("debug")
        busy = lambda: a.generate_text(PROMPT)  # noqa: E731

        def child():
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 2)  # the child's own lines go nowhere: only a lock can hold it
            a.generate_text(PROMPT)
    elif scenario == "session":
        qelvo.init_session_store()
        qelvo.init_session_infer(True)
        counter = iter(range(1 << 62))
        busy = lambda: a.generate_text(json.dumps(f"turn {next(counter) % 50}"))  # noqa: E731

        def child():
            a.generate_text(json.dumps("turn 1"))
            qelvo.list_sessions()
    elif scenario == "replay":
        qelvo.init_recording_ring(64)
        for model in (a, qelvo.mistral("k", "mistral-large-latest", url + "/"),
                      qelvo.xai("k", "grok-4", url + "/")):
            generate_and_stream(model)
        records = json.loads(qelvo.recording_read())["records"]
        lines = "\n".join(json.dumps(r) for r in records)
        replays = [qelvo.mock_replay(json.dumps(r)) for r in records]
        each, turn = itertools.cycle(replays), itertools.count()
        busy = lambda: generate_or_stream(next(each), turn)  # noqa: E731

        def child():
            for replay in replays:
                replay.generate_text(PROMPT)
            qelvo.mock_replay(lines).generate_text(PROMPT)
            qelvo.recording_read()
    elif scenario == "recording":
        qelvo.init_recording(tempfile.mkdtemp(prefix="qelvo-fork-"))
        turn = itertools.count()
        # A new model each time: its recorded record is made anew.
        busy = lambda: generate_or_stream(qelvo.openai("k", "gpt-4o", url), turn)  # noqa: E731

        def child():
            a.generate_text(PROMPT)
            qelvo.recording_flush()
    elif scenario == "proxy":
        proxy = url.split("//", 1)[1].split("/", 1)[0]
        qelvo.init_proxy(json.dumps({"http_url": f"http://{proxy}"}))
        far = qelvo.openai("k", "gpt-4o", "http://upstream.invalid/v1")
        turn = itertools.count()
        busy = lambda: generate_or_stream(far, turn)  # noqa: E731

        def child():
            generate_and_stream(far)
    elif scenario == "registry":
        turn = itertools.count()

        def register(name):
            qelvo.register_providers(json.dumps(
                {"providers": [{"name": name, "base_url": url, "api_key": "k"}]}))
            return qelvo.provider(name, None, "gpt-4o")

        def busy():
            register(f"fork-busy-{next(turn) % 16}").generate_text(PROMPT)
            qelvo.provider("groq", "k", "llama-3.3-70b-versatile", url)

        def child():
            register(f"fork-child-{os.getpid()}").generate_text(PROMPT)
            qelvo.provider("groq", "k", "llama-3.3-70b-versatile", url)
    elif scenario == "tls":
        # A server of its own process: TLS done by threads of this one would hold OpenSSL's
        # locks at the fork themselves.
        server = MockProcess(HTTP_MOCK, "--tls", *self_signed_certificate())
        tidy_up.append(server.close)
        https = qelvo.openai("k", "gpt-4o", f"https://127.0.0.1:{server.port}/v1")
        wss = qelvo.openai_transcription("k", "gpt-realtime-whisper",
                                         base_url=f"https://127.0.0.1:{server.port}/")
        turn = itertools.count()

        def session_opened():
            session = qelvo.start_transcription_session(wss)
            try:
                session.next_part(1000)  # the connection's failure comes with the first read
            finally:
                session.close()

        def busy():
            refused_tls((lambda: https.generate_text(PROMPT, TLS_DEADLINE)) if next(turn) % 2
                        else session_opened)

        def child():
            refused_tls(lambda: https.generate_text(PROMPT, TLS_DEADLINE))
            refused_tls(session_opened)
    elif scenario == "pool":
        global _model
        _model = a.trace()
        model = _model
        busy = lambda: model.generate_text(PROMPT)  # noqa: E731
    else:
        raise SystemExit(f"unknown scenario {scenario}")

    threads = hammer(busy, stop)
    time.sleep(0.3)  # the threads are in their calls
    try:
        if scenario != "pool":
            return fork_children(forks, child, parallel, stop_at_first, mock.reset)
        hung = 0
        context = multiprocessing.get_context("fork")
        for _ in range(forks // 4):
            if hung and stop_at_first:
                break
            mock.reset()  # the mock keeps every request it was sent
            pool = context.Pool(4)
            try:
                pool.map_async(_pool_call, range(8), chunksize=1).get(timeout=POOL_ROUND_S)
                pool.close()
            except multiprocessing.TimeoutError:
                hung += 4
            finally:
                pool.terminate()
        return hung, 0
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=10)
        if saved_stderr is not None:
            os.dup2(saved_stderr, 2)
        for close in tidy_up:
            close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--forks", type=int, default=1000)
    parser.add_argument("--parallel", type=int, default=1,
                        help="children alive at once (a hung one costs its alarm's wait)")
    parser.add_argument("--stop-at-first", action="store_true", help="end at the first hung child")
    parser.add_argument("scenarios", nargs="*",
                        default=["trace", "router", "log", "session", "replay", "recording",
                                 "proxy", "registry", "pool", "tls"])
    args = parser.parse_args()
    if len(args.scenarios) > 1:
        # Each scenario in a fresh interpreter: logging, once set up, stays for the process.
        for scenario in args.scenarios:
            os.spawnv(os.P_WAIT, sys.executable,
                      [sys.executable, __file__, "--forks", str(args.forks), "--parallel",
                       str(args.parallel), *(["--stop-at-first"] if args.stop_at_first else []),
                       scenario])
        return
    with OpenAIMock() as mock:
        started = time.monotonic()
        hung, failed = run(args.scenarios[0], args.forks, mock, args.parallel, args.stop_at_first)
        took = time.monotonic() - started
    print(f"{args.scenarios[0]:9} forks {args.forks:5}  hung {hung:4}  failed {failed:4}  "
          f"({took:.0f} s)", flush=True)


if __name__ == "__main__":
    main()
