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
control endpoints; ``mock_fixture`` and ``fresh_fixture`` are the pytest fixtures of a test file
that talks to one.

A provider's mock is mostly its default replies: ``scripted_handler`` gives it the request loop
(control endpoints, recording, the scripted or default reply, 404 for an unknown path, "close" and
"delay_ms"), ``plain_response`` the JSON or text replies, ``send_stream`` with ``sse_frame`` the
event streams and chunked bodies (event_delay_ms, hold_ms, cut), and ``tls_context`` the --tls
option.
"""

from __future__ import annotations

import argparse
import asyncio
import base64
import json
import logging
import ssl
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


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def last_user_text(messages, default: str = "Hello!") -> str:
    """The text of the last user message of a chat-style message list (a string content, or the
    "text" members of a list of parts)."""
    for message in reversed(messages or []):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        if isinstance(content, str):
            return content
        if isinstance(content, list):
            return "".join(p.get("text", "") for p in content if isinstance(p, dict))
    return default


async def next_spec(book: ScriptBook, request: web.Request, default_reply, *,
                    raw_body: bool = False) -> dict | None:
    """Records `request` and gives its reply: the next scripted one, else what
    ``default_reply(request, body)`` makes of it (None: no reply), where body is the parsed JSON
    body or None, or the raw bytes when `raw_body` is set."""
    raw = await request.read()
    book.record(request, raw)
    spec = book.take(request.path)
    if spec is not None:
        return spec
    if raw_body:
        return default_reply(request, raw)
    try:
        parsed = json.loads(raw) if raw else None
    except ValueError:
        parsed = None
    return default_reply(request, parsed)


def not_found(request: web.Request) -> web.Response:
    return web.Response(status=404, text="no script for " + request.path)


def plain_response(spec: dict, json_text=compact) -> web.Response:
    """A reply with status (200), headers ([[name, value], ...]) and a json value (made text by
    `json_text`, compact by default, sent as application/json), body_b64 bytes or a body text."""
    status = spec.get("status", 200)
    if "json" in spec:
        resp = web.Response(status=status, content_type="application/json",
                            text=json_text(spec["json"]))
    elif "body_b64" in spec:
        resp = web.Response(status=status, body=base64.b64decode(spec["body_b64"]))
    else:
        resp = web.Response(status=status, text=spec.get("body", ""))
    for name, value in spec.get("headers", []):
        resp.headers[name] = value
    return resp


def sse_frame(data, event: str | None = None, eol: str = "\n") -> str:
    """One server-sent event: a JSON value is sent compactly, each line of a text as a data line."""
    text = data if isinstance(data, str) else compact(data)
    lines = [f"event: {event}"] if event is not None else []
    lines += [f"data: {line}" for line in text.split("\n")]
    return eol.join(lines) + eol + eol


async def send_stream(request: web.Request, spec: dict, frames,
                      content_type: str = "text/event-stream") -> web.StreamResponse:
    """Streams `frames` (texts or bytes, each one write) as a chunked body under the scripted
    reply's status and headers (`content_type` unless they name one), with event_delay_ms before
    each frame, hold_ms after the last, and cut: close the connection without ending the chunked
    body, as a dropped connection does."""
    headers = [tuple(h) for h in spec.get("headers", [])]
    resp = web.StreamResponse(status=spec.get("status", 200), headers=headers)
    if not any(name.lower() == "content-type" for name, _ in headers):
        resp.content_type = content_type
    await resp.prepare(request)
    for frame in frames:
        if spec.get("event_delay_ms"):
            await asyncio.sleep(spec["event_delay_ms"] / 1000)
        await resp.write(frame.encode("utf-8") if isinstance(frame, str) else frame)
    if spec.get("hold_ms"):
        await asyncio.sleep(spec["hold_ms"] / 1000)
    if spec.get("cut"):
        # Lets the last frame leave before the connection drops.
        await asyncio.sleep(0.05)
        request.transport.abort()
        return resp
    await resp.write_eof()
    return resp


def scripted_handler(book: ScriptBook, default_reply, *, stream_keys=(), send=None,
                     control=None, reply=plain_response, raw_body: bool = False):
    """The request loop of a scriptable mock: the control endpoints (``control``, else the
    book's), then the request is recorded and answered with its scripted or default reply (404
    when there is none). A reply may ask to wait first ("delay_ms") and to close the connection
    unanswered ("close"); one holding any of `stream_keys` (every one, when that is None) goes to
    ``send(request, scripted)``, any other to ``reply(scripted)``."""

    async def handle(request: web.Request) -> web.StreamResponse:
        if request.path.startswith("/__"):
            return await (control or book.control)(request)
        spec = await next_spec(book, request, default_reply, raw_body=raw_body)
        if spec is None:
            return not_found(request)
        if spec.get("delay_ms"):
            await asyncio.sleep(spec["delay_ms"] / 1000)
        if spec.get("close"):
            request.transport.abort()
            return web.Response()
        if stream_keys is None or any(key in spec for key in stream_keys):
            return await send(request, spec)
        return reply(spec)

    return handle


def tls_context(argv=None):
    """The server context of a --tls CERT KEY option (None without it)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args(argv)
    if not args.tls:
        return None
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.tls[0], args.tls[1])
    return context


# Connections a mock's listening socket holds before it accepts them. A test that forks many
# children at once, each making its first call, must never find the queue full: the kernel would
# drop their handshakes and the client would wait a second for each retry, which would read as a
# slow child of the module's.
BACKLOG = 1024


async def serve(handler, *, port: int = 0, ssl_context=None, reuse_port: bool = False,
                backlog: int = BACKLOG) -> None:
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


def run(handler, description: str | None = None) -> None:
    """Serves `handler` as the mock's main program (a mock that takes no options)."""
    argparse.ArgumentParser(description=description).parse_args()
    asyncio.run(serve(handler))


class MockProcess:
    """A mock server script as a subprocess: ``with MockProcess(path) as mock: mock.url``.

    Every mock of the tests is launched through this class (or a subclass naming its script), so
    that start-up, the control endpoints and shutdown are written once."""

    # A subclass names its script and, where the provider's API lives under a prefix, the
    # ``base_url`` its clients are given.
    script_path: str | Path | None = None
    base_path: str = ""

    def __init__(self, *args: str) -> None:
        script = self.script_path
        if script is None:
            script, *args = args
        self.proc = subprocess.Popen([sys.executable, str(script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.close()
            raise RuntimeError(f"mock {script} did not start: {line}")
        self.port = int(line.split()[1])
        self.url = f"http://127.0.0.1:{self.port}"
        self.base_url = self.url + self.base_path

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



def mock_fixture(mock_class, *args: str, name: str = "mock"):
    """A module-scoped pytest fixture that runs one ``mock_class(*args)`` server for a test file:
    ``mock = mock_fixture(OpenAIMock)``."""
    import pytest

    @pytest.fixture(scope="module", name=name)
    def running():
        with mock_class(*args) as server:
            yield server

    return running


def fresh_fixture(name: str = "fresh", autouse: bool = True, mock: str = "mock"):
    """A fixture that makes the file's `mock` forget its scripts and requests before each test
    (every test, when autouse) and gives it: ``fresh = fresh_fixture()``."""
    import pytest

    @pytest.fixture(autouse=autouse, name=name)
    def fresh(request):
        server = request.getfixturevalue(mock)
        server.reset()
        return server

    return fresh
