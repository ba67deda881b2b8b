"""Starts mocks/chat_script_mock.py as a subprocess and talks to its control endpoints."""

import json
import pathlib
import subprocess
import sys
import urllib.request

MOCK = pathlib.Path(__file__).resolve().parent / "mocks" / "chat_script_mock.py"


class ChatScriptServer:
    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, str(MOCK)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.close()
            raise RuntimeError(f"mock server did not start: {line!r}")
        self.port = int(line.split()[1])
        self.base_url = f"http://127.0.0.1:{self.port}/v1"

    def _call(self, path, doc=None):
        data = None if doc is None else json.dumps(doc).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data)
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.load(resp)

    def script(self, *responses):
        self._call("/__reset", {})
        self._call("/__script", {"responses": list(responses)})

    def requests(self):
        return self._call("/__requests")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
