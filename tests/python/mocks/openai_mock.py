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

import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import (  # noqa: E402
    MockProcess, ScriptBook, last_user_text, run, scripted_handler, send_stream, sse_frame)

book = ScriptBook()

CREATED = 1714564800


def default_completion(body: dict) -> dict:
    return {
        "id": "chatcmpl-mock",
        "object": "chat.completion",
        "created": CREATED,
        "model": body.get("model", "mock-model"),
        "choices": [
            {
                "index": 0,
                "message": {"role": "assistant", "content": last_user_text(body.get("messages")),
                            "refusal": None, "annotations": []},
                "logprobs": None,
                "finish_reason": "stop",
            }
        ],
        "usage": {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7},
    }


def default_stream(body: dict) -> list:
    model = body.get("model", "mock-model")
    head = {"id": "chatcmpl-mock", "object": "chat.completion.chunk", "created": CREATED,
            "model": model}
    words = last_user_text(body.get("messages")).split(" ")
    def choice(delta, finish=None):
        return [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}]

    events = [dict(head, choices=choice({"role": "assistant", "content": "", "refusal": None}))]
    for i, word in enumerate(words):
        piece = word if i == 0 else " " + word
        events.append(dict(head, choices=choice({"content": piece})))
    events.append(dict(head, choices=choice({}, "stop")))
    events.append(dict(head, choices=[],
                       usage={"prompt_tokens": 5, "completion_tokens": len(words),
                              "total_tokens": 5 + len(words)}))
    return events


def chat_error(message: str, type_: str, code=None) -> dict:
    """An error body as OpenAI sends it (with an error status, or inside a success)."""
    return {"error": {"message": message, "type": type_, "param": None, "code": code}}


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
    return sse_frame(item)


async def send_events(request: web.Request, spec: dict) -> web.StreamResponse:
    if "sse_raw" in spec:
        frames = [spec["sse_raw"]]
    else:
        frames = [event_text(item) for item in spec["sse"]]
        if spec.get("done", True):
            frames.append(event_text("[DONE]"))
    return await send_stream(request, spec, frames)


handle = scripted_handler(book, default_reply, stream_keys=("sse", "sse_raw"), send=send_events)


class OpenAIMock(MockProcess):
    """The server as a subprocess, for pytest: ``with OpenAIMock() as mock: mock.base_url``."""

    script_path = Path(__file__).resolve()
    base_path = "/v1"


if __name__ == "__main__":
    run(handle, __doc__)
