"""An OpenAI-compatible chat-completions server for tests, recording every request it receives.

Built on scripted_server.py (start-up, recording and the control endpoints); from pytest, use the
``OpenAIMock`` class below. A reply is an object with:

  status (200), headers ([[name, value], ...]), delay_ms (before the head), close (read the
  request and close the connection without answering, as a server that drops a kept-alive
  connection does), and one body:
    json        a JSON value, sent as application/json
    body        a text, sent as it is
    sse         a list of event data: each item is a string (sent as "data: <item>") or any other
                JSON value (sent compactly); "[DONE]" is appended unless "done" is false
    sse_raw     the event-stream text exactly as given
  with, for event streams, event_delay_ms (between events), cut (close the connection after the
  events, without ending the chunked body, as a dropped connection does) and hold_ms (wait that
  long after the events before ending the body).

Unscripted paths get defaults: POST .../chat/completions answers a completion that echoes the last
user message ("Hello!" when there is none), streamed when the body asks for "stream"; GET
.../models answers a two-model list; anything else 404.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import MockProcess, ScriptBook, serve  # noqa: E402

book = ScriptBook()

CREATED = 1714564800


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def last_user_text(body: dict) -> str:
    for message in reversed(body.get("messages") or []):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        if isinstance(content, str):
            return content
        if isinstance(content, list):
            return "".join(p.get("text", "") for p in content if isinstance(p, dict))
    return "Hello!"


def default_completion(body: dict) -> dict:
    return {
        "id": "chatcmpl-mock",
        "object": "chat.completion",
        "created": CREATED,
        "model": body.get("model", "mock-model"),
        "choices": [
            {
                "index": 0,
                "message": {"role": "assistant", "content": last_user_text(body)},
                "finish_reason": "stop",
            }
        ],
        "usage": {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7},
    }


def default_stream(body: dict) -> list:
    model = body.get("model", "mock-model")
    head = {"id": "chatcmpl-mock", "object": "chat.completion.chunk", "created": CREATED,
            "model": model}
    words = last_user_text(body).split(" ")
    events = [dict(head, choices=[{"index": 0, "delta": {"role": "assistant", "content": ""}}])]
    for i, word in enumerate(words):
        piece = word if i == 0 else " " + word
        events.append(dict(head, choices=[{"index": 0, "delta": {"content": piece}}]))
    events.append(dict(head, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}]))
    events.append(dict(head, choices=[],
                       usage={"prompt_tokens": 5, "completion_tokens": len(words),
                              "total_tokens": 5 + len(words)}))
    return events


def default_reply(request: web.Request, body) -> dict | None:
    if request.method == "POST" and request.path.endswith("/chat/completions"):
        body = body if isinstance(body, dict) else {}
        if body.get("stream"):
            return {"sse": default_stream(body)}
        return {"json": default_completion(body)}
    if request.method == "GET" and request.path.endswith("/models"):
        return {"json": {"object": "list", "data": [
            {"id": "gpt-4o", "object": "model", "created": CREATED, "owned_by": "openai"},
            {"id": "gpt-4o-mini", "object": "model", "created": CREATED, "owned_by": "openai"},
        ]}}
    return None


def event_text(item) -> str:
    data = item if isinstance(item, str) else compact(item)
    return "".join(f"data: {line}\n" for line in data.split("\n")) + "\n"


async def send_events(request: web.Request, spec: dict) -> web.StreamResponse:
    headers = [tuple(h) for h in spec.get("headers", [])]
    resp = web.StreamResponse(status=spec.get("status", 200), headers=headers)
    if not any(name.lower() == "content-type" for name, _ in headers):
        resp.content_type = "text/event-stream"
    await resp.prepare(request)
    if "sse_raw" in spec:
        frames = [spec["sse_raw"]]
    else:
        frames = [event_text(item) for item in spec["sse"]]
        if spec.get("done", True):
            frames.append(event_text("[DONE]"))
    for frame in frames:
        if spec.get("event_delay_ms"):
            await asyncio.sleep(spec["event_delay_ms"] / 1000)
        await resp.write(frame.encode("utf-8"))
    if spec.get("hold_ms"):
        await asyncio.sleep(spec["hold_ms"] / 1000)
    if spec.get("cut"):
        await asyncio.sleep(0.05)
        request.transport.abort()
        return resp
    await resp.write_eof()
    return resp


async def handle(request: web.Request) -> web.StreamResponse:
    if request.path.startswith("/__"):
        return await book.control(request)
    raw = await request.read()
    book.record(request, raw)
    spec = book.take(request.path)
    if spec is None:
        text = raw.decode("utf-8", errors="replace")
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = None
        spec = default_reply(request, parsed)
        if spec is None:
            return web.Response(status=404, text="no script for " + request.path)

    if spec.get("close"):
        request.transport.abort()
        return web.Response()
    if spec.get("delay_ms"):
        await asyncio.sleep(spec["delay_ms"] / 1000)
    if "sse" in spec or "sse_raw" in spec:
        return await send_events(request, spec)
    status = spec.get("status", 200)
    if "json" in spec:
        resp = web.Response(status=status, text=compact(spec["json"]),
                            content_type="application/json")
    else:
        resp = web.Response(status=status, text=spec.get("body", ""))
    for name, value in spec.get("headers", []):
        resp.headers[name] = value
    return resp


async def main() -> None:
    argparse.ArgumentParser(description=__doc__).parse_args()
    await serve(handle)


class OpenAIMock(MockProcess):
    """The server as a subprocess, for pytest: ``with OpenAIMock() as mock: mock.base_url``."""

    def __init__(self) -> None:
        super().__init__(Path(__file__).resolve())
        self.base_url = self.url + "/v1"


if __name__ == "__main__":
    asyncio.run(main())
