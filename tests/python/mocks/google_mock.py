"""A generateContent server (Gemini API and Vertex AI paths) for tests, recording every request it
receives and every reply document it sends.

Run as a subprocess (``python google_mock.py``): it binds 127.0.0.1 on an ephemeral port and prints
"PORT <n>" as its first line, then serves until its standard input closes. From pytest, use the
``GoogleMock`` class below, which does exactly that and wraps the control endpoints:

  POST /__script   {"path": "/v1beta/models/m:generateContent", "responses": [<reply>, ...]}
  GET  /__requests [?path=/x]      the recorded requests, in order
  GET  /__sent                     every JSON document sent as a reply or a stream chunk
  POST /__reset                    forgets scripts, requests and sent documents

Each request to a scripted path takes the next reply of its queue; the last one stays. A reply is an
object with status (200), headers ([[name, value], ...]) and one body:
    json        a JSON value, sent as application/json (a success body counts as sent)
    body        a text, sent as it is
    sse         a list of chunks, each sent compactly as one "data:" event (each counts as sent)
    sse_raw     the event-stream text exactly as given
  with cut (close the connection after the events, as a dropped connection does).

An error report as Google sends it (an error status's body, or one event of a stream) comes from
``error_report``.

Unscripted POSTs to ".../<model>:generateContent" answer a reply that echoes the last user text;
".../<model>:streamGenerateContent" (with ?alt=sse) streams it word by word. A body whose function
call "args" is no JSON object is refused, scripted or not, with the 400 the API gives a value that
is not the object its protobuf Struct type reads.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))

from scripted_server import (  # noqa: E402
    MockProcess, ScriptBook, plain_response, run, scripted_handler, send_stream, sse_frame)

book = ScriptBook()
sent: list = []

USAGE = {"promptTokenCount": 5, "candidatesTokenCount": 2, "totalTokenCount": 7}


def error_report(code: int | None, message: str, status: str) -> dict:
    """An error as Google sends it: the body of an error status, a 200 answer's whole body, or one
    event of a stream (``{"error": {"code", "message", "status"}}``); a code of None leaves the
    number out."""
    error = {"code": code, "message": message, "status": status}
    return {"error": {k: v for k, v in error.items() if v is not None}}


def last_user_text(body: dict) -> str:
    for content in reversed(body.get("contents") or []):
        if content.get("role") == "user":
            texts = [p.get("text", "") for p in content.get("parts", []) if isinstance(p, dict)]
            if any(texts):
                return "".join(texts)
    return "Hello!"


def default_reply(request: web.Request, body) -> dict | None:
    if request.method != "POST":
        return None
    body = body if isinstance(body, dict) else {}
    text = last_user_text(body)
    if request.path.endswith(":generateContent"):
        return {"json": {
            "candidates": [{"content": {"role": "model", "parts": [{"text": text}]},
                            "finishReason": "STOP", "index": 0}],
            "usageMetadata": USAGE, "modelVersion": "mock-model", "responseId": "resp-mock"}}
    if request.path.endswith(":streamGenerateContent"):
        words = text.split(" ")
        chunks = [{"candidates": [{"content": {"role": "model",
                                               "parts": [{"text": w if i == 0 else " " + w}]},
                                   "index": 0}],
                   "modelVersion": "mock-model", "responseId": "resp-mock"}
                  for i, w in enumerate(words)]
        chunks.append({"candidates": [{"content": {"role": "model", "parts": [{"text": ""}]},
                                       "finishReason": "STOP", "index": 0}],
                       "usageMetadata": USAGE, "modelVersion": "mock-model",
                       "responseId": "resp-mock"})
        return {"sse": chunks}
    return None


async def control(request: web.Request) -> web.StreamResponse:
    if request.path == "/__sent":
        return web.json_response(sent)
    if request.path == "/__reset":
        sent.clear()
    return await book.control(request)


def sent_frames(chunks: list):
    # A chunk counts as sent when it is written, not when the reply is chosen.
    for chunk in chunks:
        sent.append(chunk)
        yield sse_frame(chunk, eol="\r\n")


async def send_events(request: web.Request, spec: dict) -> web.StreamResponse:
    frames = [spec["sse_raw"]] if "sse_raw" in spec else sent_frames(spec["sse"])
    return await send_stream(request, spec, frames)


def reply(spec: dict) -> web.Response:
    if "json" in spec and spec.get("status", 200) < 300:
        sent.append(spec["json"])
    return plain_response(spec)


answer = scripted_handler(book, default_reply, stream_keys=("sse", "sse_raw"), send=send_events,
                          control=control, reply=reply)


def args_refusal(raw: bytes) -> str | None:
    """The API's refusal of a body whose function call "args" is neither an object nor null (a
    JSON null leaves the Struct unset): "Invalid value at '<field path>'
    (type.googleapis.com/google.protobuf.Struct), <value>"."""
    try:
        body = json.loads(raw or b"{}")
    except ValueError:
        return None
    contents = body.get("contents") if isinstance(body, dict) else None
    for i, content in enumerate(contents if isinstance(contents, list) else []):
        parts = content.get("parts") if isinstance(content, dict) else None
        for j, part in enumerate(parts if isinstance(parts, list) else []):
            call = part.get("functionCall") if isinstance(part, dict) else None
            args = call.get("args") if isinstance(call, dict) else None
            if args is not None and not isinstance(args, dict):
                return (f"Invalid value at 'contents[{i}].parts[{j}].function_call.args' "
                        f"(type.googleapis.com/google.protobuf.Struct), {json.dumps(args)}")
    return None


async def handle(request: web.Request) -> web.StreamResponse:
    """Refuses, scripted or not, the body the API refuses whatever the model; else answers."""
    if request.method == "POST" and not request.path.startswith("/__"):
        raw = await request.read()  # kept by aiohttp for the scripted answer's read
        refusal = args_refusal(raw)
        if refusal:
            book.record(request, raw)
            return web.json_response(error_report(400, refusal, "INVALID_ARGUMENT"), status=400)
    return await answer(request)


class GoogleMock(MockProcess):
    """The server as a subprocess, for pytest: ``with GoogleMock() as mock: mock.url``."""

    script_path = Path(__file__).resolve()

    def sent(self) -> list:
        return self._control("/__sent")


if __name__ == "__main__":
    run(handle, __doc__)
