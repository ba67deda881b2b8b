#!/usr/bin/env python3
"""Forks again and again from a process that logs at debug level into a pipe it drains itself.

    PYTHONPATH=<dir of qelvo.abi3.so> .venv/bin/python tests/python/fork_log_pipe.py \
        [--forks N] [--threads T] [--min-seconds S]

Standard error becomes a small pipe (4 KiB where the kernel allows it) that one thread of this
process reads, so a write to it waits whenever that thread does; os.fork() keeps the interpreter
lock, so a fork that waited for such a write would wait for ever. T threads call a local OpenAI
mock without a pause while the main thread forks N times (and on until S seconds have passed);
each child exits at once.

Prints "forks <done> lines <read>" to standard output at the end; a fork that never returns keeps
the script from printing it (the caller's time limit counts the run as stuck). Progress goes to
standard output every 50 forks, so a stuck run shows how far it came.
"""

from __future__ import annotations

import argparse
import fcntl
import json
import os
import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))

import qelvo  # noqa: E402
from openai_mock import OpenAIMock  # noqa: E402

F_SETPIPE_SZ = 1031


def pipe_as_stderr():
    """Makes standard error a small pipe drained by a thread of ours; gives the saved stderr and a
    function giving the number of lines read so far."""
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    except OSError:
        pass  # the default size still fills: only slower
    saved = os.dup(2)
    os.dup2(write_end, 2)
    os.close(write_end)
    lines = [0]

    def drain():
        while True:
            data = os.read(read_end, 4096)
            if not data:
                return
            lines[0] += data.count(b"\n")
            time.sleep(0.02)  # a slow reader: the pipe is full most of the time

    threading.Thread(target=drain, daemon=True).start()
    return saved, lambda: lines[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--forks", type=int, default=600)
    parser.add_argument("--threads", type=int, default=16)
    parser.add_argument("--min-seconds", type=float, default=0,
                        help="go on forking until this long has passed too")
    args = parser.parse_args()

    with OpenAIMock() as mock:
        saved, lines_read = pipe_as_stderr()
        qelvo.init_logging("debug")
        model = qelvo.openai("sk-test", "gpt-4o", mock.base_url)
        stop = threading.Event()
        calls = [0]
        started = threading.Semaphore(0)

        def busy(n):
            first = True
            while not stop.is_set():
                try:
                    if n % 4 == 0:
                        model.generate_text(json.dumps(f"hello {n}"))
                    else:
                        # A stream left early keeps working on the thread's loop after the
                        # thread has gone back to Python: a runtime worker tends it then.
                        for _ in model.stream_text(json.dumps(f"stream {n} of many words")):
                            if n % 2:
                                break
                except qelvo.QelvoError:
                    pass
                calls[0] += 1
                if first:
                    started.release()
                    first = False

        threads = [threading.Thread(target=busy, args=(n,), daemon=True)
                   for n in range(args.threads)]
        for thread in threads:
            thread.start()
        for _ in threads:
            started.acquire()  # every thread has finished a call: all of them are logging
        done = 0
        until = time.monotonic() + args.min_seconds
        try:
            while done < args.forks or time.monotonic() < until:
                if done % 100 == 0:
                    mock.reset()  # the mock keeps every request it was sent
                pid = os.fork()
                if pid == 0:
                    os._exit(0)
                os.waitpid(pid, 0)
                done += 1
                if done % 50 == 0:
                    os.write(1, f"progress {done}\n".encode())
        finally:
            stop.set()
            for thread in threads:
                thread.join(timeout=20)
            os.dup2(saved, 2)
        print(f"forks {done} lines {lines_read()} calls {calls[0]}", flush=True)


if __name__ == "__main__":
    main()
