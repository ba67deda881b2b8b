"""An OpenAI images, audio-speech, embeddings and files server for tests, recording every request.

Built on scripted_server.py (start-up, recording and the control endpoints); from pytest, use the
``OpenAIMediaMock`` class below. A scripted reply is an object with status (200), headers
([[name, value], ...]) and one body: json (a JSON value), body (a text) or body_b64 (bytes, as
base64), and delay_ms (before the reply). Unscripted paths under /v1 get replies shaped like
the real service's:

  POST /images/generations, /images/edits   an ImagesResponse with one b64_json image per "n"
  POST /audio/speech                         the bytes "ID3" + the input's UTF-8 bytes
  POST /embeddings                           one vector per input, as floats or base64
  POST /audio/transcriptions                 a Transcription with the text "hello"
  POST /files                                a FileObject describing the uploaded "file" part

``parse_form`` splits a recorded multipart/form-data body with the `multipart` package's parser.
"""

from __future__ import annotations

import base64
import io
import json
import struct
import sys
from pathlib import Path

import multipart
from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import (  # noqa: E402
    MockProcess, ScriptBook, plain_response, run, scripted_handler)


class MediaBook(ScriptBook):
    def record(self, request: web.Request, raw: bytes) -> dict:
        # ``parse_form`` needs the boundary of a recorded multipart body.
        entry = super().record(request, raw)
        entry["content_type"] = request.headers.get("Content-Type", "")
        return entry


book = MediaBook()

CREATED = 1714564800
# A 1x1 transparent PNG.
PNG_B64 = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5E"
           "rkJggg==")


def parse_form(body: bytes, content_type: str) -> list[dict]:
    """The parts of a form-data body: name, filename (None for a text field), data and the
    part's own Content-Type (None when it has none)."""
    boundary = content_type.split("boundary=", 1)[1]
    parser = multipart.MultipartParser(io.BytesIO(body), boundary, content_length=len(body))
    return [{"name": p.name, "filename": p.filename, "data": p.raw,
             "content_type": next((v for k, v in p.headerlist if k.lower() == "content-type"),
                                  None)}
            for p in parser]


def vector(i: int, size: int = 3) -> list[float]:
    return [round(0.125 * (i + 1) + 0.5 * k, 6) for k in range(size)]


def images_reply(model: str, n: int) -> dict:
    reply = {"created": CREATED, "data": [{"b64_json": PNG_B64} for _ in range(n)]}
    if model.startswith("gpt-image-"):
        reply.update(background="opaque", output_format="png", quality="high", size="1024x1024",
                     usage={"input_tokens": 50, "output_tokens": 4160, "total_tokens": 4210,
                            "input_tokens_details": {"image_tokens": 40, "text_tokens": 10}})
    else:
        reply["data"][0]["revised_prompt"] = "a revised prompt"
    return reply


def embeddings_reply(body: dict) -> dict:
    inputs = body.get("input", [])
    size = body.get("dimensions", 3)
    data = []
    for i, _ in enumerate(inputs):
        values = vector(i, size)
        if body.get("encoding_format") == "base64":
            embedding = base64.b64encode(struct.pack(f"<{size}f", *values)).decode()
        else:
            embedding = values
        data.append({"object": "embedding", "index": i, "embedding": embedding})
    tokens = sum(len(text.split()) for text in inputs)
    return {"object": "list", "data": data, "model": body.get("model", ""),
            "usage": {"prompt_tokens": tokens, "total_tokens": tokens}}


def file_reply(parts: list[dict]) -> dict:
    fields = {p["name"]: p["data"].decode() for p in parts if p["filename"] is None}
    file = next(p for p in parts if p["name"] == "file")
    reply = {"id": "file-abc123", "object": "file", "bytes": len(file["data"]),
             "created_at": CREATED, "filename": file["filename"],
             "purpose": fields.get("purpose", ""), "status": "processed"}
    # The expiration policy comes as the fields of an object, as the SDK sends it.
    if fields.get("expires_after[anchor]") == "created_at":
        reply["expires_at"] = CREATED + int(fields["expires_after[seconds]"])
    return reply


def default_reply(request: web.Request, raw: bytes) -> dict | None:
    if request.method != "POST":
        return None
    path = request.path
    content_type = request.headers.get("Content-Type", "")
    if path.endswith("/images/generations"):
        body = json.loads(raw)
        return {"json": images_reply(body.get("model", ""), int(body.get("n", 1)))}
    if path.endswith("/images/edits"):
        fields = {p["name"]: p["data"].decode() for p in parse_form(raw, content_type)
                  if p["filename"] is None}
        return {"json": images_reply(fields.get("model", ""), int(fields.get("n", "1")))}
    if path.endswith("/audio/speech"):
        audio = b"ID3" + json.loads(raw).get("input", "").encode()
        return {"body_b64": base64.b64encode(audio).decode(),
                "headers": [["Content-Type", "audio/mpeg"]]}
    if path.endswith("/embeddings"):
        return {"json": embeddings_reply(json.loads(raw))}
    if path.endswith("/files"):
        return {"json": file_reply(parse_form(raw, content_type))}
    if path.endswith("/audio/transcriptions"):
        return {"json": {"text": "hello"}}
    return None


def reply(spec: dict) -> web.Response:
    return plain_response(spec, json_text=json.dumps)


handle = scripted_handler(book, default_reply, reply=reply, raw_body=True)


class OpenAIMediaMock(MockProcess):
    """The server as a subprocess: ``with OpenAIMediaMock() as mock: mock.base_url``."""

    script_path = Path(__file__).resolve()
    base_path = "/v1"

    def form(self, request: dict) -> list[dict]:
        return parse_form(base64.b64decode(request["body_b64"]), request["content_type"])


if __name__ == "__main__":
    run(handle, __doc__)
