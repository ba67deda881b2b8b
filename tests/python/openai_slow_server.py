"""Starts mocks/openai_slow.py as a subprocess and talks to its control endpoints."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from scripted_server import MockProcess  # noqa: E402

MOCK = pathlib.Path(__file__).resolve().parent / "mocks" / "openai_slow.py"


class SlowServer:
    def __init__(self, workers: int = 1):
        """`workers` > 1 starts that many processes on one port; the control endpoints then
        describe only the process that happens to answer them."""
        extra = ["--reuse-port"] if workers > 1 else []
        self.procs = []
        try:
            self.procs.append(MockProcess(MOCK, *extra))
            self.port = self.procs[0].port
            for _ in range(workers - 1):
                self.procs.append(MockProcess(MOCK, *extra, "--port", str(self.port)))
        except Exception:
            self.close()
            raise
        self.proc = self.procs[0].proc
        self.base_url = f"http://127.0.0.1:{self.port}/v1"

    def requests(self) -> dict:
        return self.procs[0]._control("/__requests")

    def count(self) -> int:
        return self.requests()["count"]

    def release(self) -> None:
        """Lets the answers of the gated requests that the mock holds now go."""
        self.procs[0]._control("/__release", {})

    def close(self):
        for proc in self.procs:
            proc.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()
