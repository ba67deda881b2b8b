"""The core every mock server of the tests is built on.

A mock is an aiohttp handler run by ``serve``: it binds 127.0.0.1 (an ephemeral port unless one is
given), prints "PORT <n>" as its first line of output and serves until its standard input closes.
``ScriptBook`` keeps what a scriptable mock was told to answer and what it received, behind three
control endpoints:

  POST /__script   {"path": "/x", "responses": [<response>, ...]}  replaces the queue of /x
  GET  /__requests [?path=/x]                                       the recorded requests, in order
  POST /__reset                                                     forgets scripts and requests

Each request to a scripted path takes the next response of its queue; the last one stays and
answers every later request. ``MockProcess`` starts a mock as a subprocess for pytest and wraps the
control endpoints.
"""

from __future__ import annotations

import asyncio
import base64
import json
import logging
import subprocess
import sys
import urllib.parse
import urllib.request
from pathlib import Path

from aiohttp import web


class ScriptBook:
    def __init__(self) -> None:
        self.scripts: dict[str, list] = {}
        self.requests: list[dict] = []

    def record(self, request: web.Request, raw: bytes) -> dict:
        entry = {
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "url": str(request.url),
            "headers": [[k, v] for k, v in request.headers.items()],
            "body": raw.decode("utf-8", errors="replace"),
            "body_b64": base64.b64encode(raw).decode("ascii"),
        }
        self.requests.append(entry)
        return entry

    def take(self, path: str) -> dict | None:
        """The next scripted response of `path`, or None when it has no script."""
        queue = self.scripts.get(path)
        if not queue:
            return None
        return queue[0] if len(queue) == 1 else queue.pop(0)

    async def control(self, request: web.Request) -> web.StreamResponse:
        if request.path == "/__script":
            doc = await request.json()
            self.scripts[doc["path"]] = list(doc["responses"])
            return web.json_response({"ok": True})
        if request.path == "/__reset":
            self.scripts.clear()
            self.requests.clear()
            return web.json_response({"ok": True})
        path = request.query.get("path")
        return web.json_response([r for r in self.requests if path is None or r["path"] == path])


async def next_spec(book: ScriptBook, request: web.Request, default_reply) -> dict | None:
    """Records `request` and gives its reply: the next scripted one, else what
    ``default_reply(request, parsed_json_body_or_None)`` makes of it (None: no reply)."""
    raw = await request.read()
    book.record(request, raw)
    spec = book.take(request.path)
    if spec is not None:
        return spec
    try:
        parsed = json.loads(raw) if raw else None
    except ValueError:
        parsed = None
    return default_reply(request, parsed)


def plain_response(spec: dict) -> web.Response:
    """A reply with status (200), headers ([[name, value], ...]) and a json value (sent compactly
    as application/json) or a body text."""
    status = spec.get("status", 200)
    if "json" in spec:
        resp = web.Response(status=status, content_type="application/json",
                            text=json.dumps(spec["json"], separators=(",", ":"), ensure_ascii=False))
    else:
        resp = web.Response(status=status, text=spec.get("body", ""))
    for name, value in spec.get("headers", []):
        resp.headers[name] = value
    return resp


async def serve(handler, *, port: int = 0, ssl_context=None, reuse_port: bool = False,
                backlog: int = 128) -> None:
    # Dropped connections are part of many scripts; aiohttp's complaints about them are noise.
    logging.getLogger("aiohttp.server").setLevel(logging.CRITICAL)
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", handler)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", port, ssl_context=ssl_context, backlog=backlog,
                       reuse_port=reuse_port or None)
    await site.start()
    bound = site._server.sockets[0].getsockname()[1]
    print(f"PORT {bound}", flush=True)
    # Ends when the test closes our standard input (or kills us).
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    await reader.read()
    await runner.cleanup()


class MockProcess:
    """A mock server script as a subprocess: ``with MockProcess(path) as mock: mock.url``.

    Every mock of the tests is launched through this class (or a subclass naming its script), so
    that start-up, the control endpoints and shutdown are written once."""

    def __init__(self, script: str | Path, *args: str) -> None:
        self.proc = subprocess.Popen([sys.executable, str(script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.close()
            raise RuntimeError(f"mock {script} did not start: {line}")
        self.port = int(line.split()[1])
        self.url = f"http://127.0.0.1:{self.port}"

    def _control(self, target: str, doc=None):
        data = None if doc is None else json.dumps(doc).encode()
        req = urllib.request.Request(self.url + target, data=data,
                                     headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as resp:
            return json.loads(resp.read())

    def script(self, path: str, *replies: dict) -> None:
        self._control("/__script", {"path": path, "responses": list(replies)})

    def requests(self, path: str | None = None) -> list[dict]:
        target = "/__requests" + ("" if path is None else "?path=" + urllib.parse.quote(path))
        return self._control(target)

    def reset(self) -> None:
        self._control("/__reset", {})

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()
