"""Starts mocks/openai_slow.py as a subprocess and talks to its control endpoints."""

import json
import pathlib
import subprocess
import sys
import urllib.request

MOCK = pathlib.Path(__file__).resolve().parent / "mocks" / "openai_slow.py"


class SlowServer:
    def __init__(self, workers: int = 1):
        """`workers` > 1 starts that many processes on one port; the control endpoints then
        describe only the process that happens to answer them."""
        extra = ["--reuse-port"] if workers > 1 else []
        self.procs = []
        self.port = self._start(extra)
        for _ in range(workers - 1):
            self._start(extra + ["--port", str(self.port)])
        self.proc = self.procs[0]
        self.base_url = f"http://127.0.0.1:{self.port}/v1"

    def _start(self, args) -> int:
        proc = subprocess.Popen(
            [sys.executable, str(MOCK), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.procs.append(proc)
        line = proc.stdout.readline()
        if not line.startswith("PORT "):
            self.close()
            raise RuntimeError(f"mock server did not start: {line!r}")
        return int(line.split()[1])

    def requests(self) -> dict:
        url = f"http://127.0.0.1:{self.port}/__requests"
        with urllib.request.urlopen(url, timeout=10) as resp:
            return json.load(resp)

    def count(self) -> int:
        return self.requests()["count"]

    def close(self):
        for proc in self.procs:
            proc.stdin.close()
        for proc in self.procs:
            try:
                proc.wait(timeout=1)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
