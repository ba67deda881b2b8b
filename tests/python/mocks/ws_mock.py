"""A scriptable WebSocket server (the `websockets` package) that records what it receives.

Runs on the core of scripted_server.py: its control endpoints (/__script, /__requests, /__reset)
are served over HTTP on the port it prints, and GET /__info gives {"ws_port": n}, the port of the
WebSocket server. A script is looked up by the path of the upgrade request. A response is either
a refusal, {"status": 401, "body": "..."} (the upgrade is answered with that status), or
{"steps": [...]}, run in order once the connection is open:

  {"wait_for": "<type>"}     until a text message whose JSON "type" is <type> has arrived
  {"wait_count": n}          until n messages have arrived
  {"json": {...}}            send the object as a compact text message
  {"text": "..."}            send a text message
  {"binary_b64": "..."}      send a binary message
  {"raw_text_b64": "..."}    send these bytes as a text frame, unchecked (invalid UTF-8 included)
  {"raw_b64": "..."}         write these bytes onto the connection as they are (frames built by
                             the test: fragments, empty final frames and the like)
  {"big_text": n}            send a text message of n bytes
  {"ping": "..."}            send a ping
  {"sleep_ms": n}
  {"close": [code, reason]}  close with that code and reason; {"close": null} closes without code
  {"drop": true}             drop the TCP connection without a close
  {"echo_deltas": true}      from here on answer every input_audio_buffer.append with a
                             transcription delta carrying its audio, and a commit with a
                             completed event

A response may also hold "handshake_delay_ms": the upgrade is answered only after that long.

After the last step the server stays silent and keeps reading. An unscripted path gets an empty
script. Every connection is recorded: {"ws": true, "path", "query", "headers", "messages":
[{"type": "text", "data"} | {"type": "binary", "b64"}], "close_code", "close_reason"}.

Options: --tls CERT KEY serves wss with that certificate.
"""

import asyncio
import base64
import http
import json
import sys
import urllib.parse
from pathlib import Path

from aiohttp import web
from websockets.asyncio.server import serve as ws_serve
from websockets.datastructures import Headers
from websockets.exceptions import ConnectionClosed
from websockets.http11 import Response

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import BACKLOG, ScriptBook, MockProcess, serve, tls_context  # noqa: E402

book = ScriptBook()
ws_port = 0


async def refusal(connection, request):
    path = urllib.parse.urlsplit(request.path).path
    answer = (book.scripts.get(path) or [{}])[0]  # the handler takes it
    if answer.get("handshake_delay_ms"):
        await asyncio.sleep(answer["handshake_delay_ms"] / 1000)
    if "status" not in answer:
        return None
    body = answer.get("body", "refused").encode()
    entry = {"ws": True, "path": path, "refused": answer["status"],
             "headers": [[k, v] for k, v in request.headers.raw_items()], "messages": []}
    book.requests.append(entry)
    return Response(answer["status"], http.HTTPStatus(answer["status"]).phrase, Headers([("Content-Length", str(len(body)))]),
                    body)


async def run_steps(ws, steps, entry, arrived: asyncio.Condition):
    async def wait(pred):
        async with arrived:
            await arrived.wait_for(lambda: pred(entry["messages"]))

    for step in steps:
        if "wait_for" in step:
            kind = step["wait_for"]
            await wait(lambda ms: any(m.get("json_type") == kind for m in ms))
        elif "wait_count" in step:
            await wait(lambda ms: len(ms) >= step["wait_count"])
        elif "json" in step:
            await ws.send(json.dumps(step["json"], separators=(",", ":")))
        elif "text" in step:
            await ws.send(step["text"])
        elif "binary_b64" in step:
            await ws.send(base64.b64decode(step["binary_b64"]))
        elif "raw_text_b64" in step:
            await ws.send(base64.b64decode(step["raw_text_b64"]), text=True)
        elif "raw_b64" in step:
            ws.transport.write(base64.b64decode(step["raw_b64"]))
        elif "big_text" in step:
            await ws.send("a" * int(step["big_text"]))
        elif "ping" in step:
            await ws.ping(step["ping"])
        elif "sleep_ms" in step:
            await asyncio.sleep(step["sleep_ms"] / 1000)
        elif "close" in step:
            if step["close"] is None:
                await ws.close(code=None)
            else:
                await ws.close(step["close"][0], step["close"][1])
            return
        elif "drop" in step:
            ws.transport.abort()
            return
        elif "echo_deltas" in step:
            entry["echo"] = True
            return


async def handler(ws):
    request = ws.request
    parts = urllib.parse.urlsplit(request.path)
    entry = {"ws": True, "path": parts.path, "query": parts.query,
             "headers": [[k, v] for k, v in request.headers.raw_items()], "messages": [],
             "close_code": None, "close_reason": None}
    book.requests.append(entry)
    answer = book.take(parts.path) or {}
    arrived = asyncio.Condition()
    steps = asyncio.create_task(run_steps(ws, answer.get("steps", []), entry, arrived))
    try:
        async for message in ws:
            if isinstance(message, str):
                record = {"type": "text", "data": message}
                try:
                    doc = json.loads(message)
                    record["json_type"] = doc.get("type") if isinstance(doc, dict) else None
                except ValueError:
                    doc = None
                if entry.get("echo") and isinstance(doc, dict):
                    await echo(ws, doc)
            else:
                record = {"type": "binary", "b64": base64.b64encode(message).decode()}
            entry["messages"].append(record)
            async with arrived:
                arrived.notify_all()
    except ConnectionClosed:
        pass
    finally:
        entry["close_code"] = ws.close_code
        entry["close_reason"] = ws.close_reason
        await asyncio.sleep(0)
        if not steps.done():
            steps.cancel()


async def echo(ws, doc):
    if doc.get("type") == "input_audio_buffer.append":
        await ws.send(json.dumps({"type": "conversation.item.input_audio_transcription.delta",
                                  "event_id": "e", "item_id": "item_1", "content_index": 0,
                                  "delta": doc.get("audio", "")}, separators=(",", ":")))
    elif doc.get("type") == "input_audio_buffer.commit":
        await ws.send(json.dumps({"type": "conversation.item.input_audio_transcription.completed",
                                  "event_id": "e", "item_id": "item_1", "content_index": 0,
                                  "transcript": "done",
                                  "usage": {"type": "duration", "seconds": 1.0}},
                                 separators=(",", ":")))


async def control(request: web.Request) -> web.StreamResponse:
    if request.path == "/__info":
        return web.json_response({"ws_port": ws_port})
    return await book.control(request)


async def main() -> None:
    global ws_port
    context = tls_context()
    server = await ws_serve(handler, "127.0.0.1", 0, ssl=context, process_request=refusal,
                            max_size=None, compression=None, backlog=BACKLOG)
    ws_port = server.sockets[0].getsockname()[1] if hasattr(server, "sockets") else 0
    await serve(control, ssl_context=context)
    server.close()


class WsMock(MockProcess):
    """The mock as a subprocess for pytest; `ws_url(path)` is where the WebSocket server listens."""

    script_path = Path(__file__)

    def __init__(self, *args: str) -> None:
        super().__init__(*args)
        self.ws_port = self._control("/__info")["ws_port"]
        self.ws_base = f"ws://127.0.0.1:{self.ws_port}"

    def connections(self, path: str | None = None) -> list[dict]:
        return [r for r in self.requests(path) if r.get("ws")]


if __name__ == "__main__":
    asyncio.run(main())
