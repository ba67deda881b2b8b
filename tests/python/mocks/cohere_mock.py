"""A Cohere v2 chat server for tests, recording every request it receives.

Run as a subprocess (``python cohere_mock.py``): it binds 127.0.0.1 on an ephemeral port and prints
"PORT <n>" as its first line, then serves until its standard input closes. From pytest, use the
``CohereMock`` class below. The control endpoints are those of scripted_server.py:

  POST /__script   {"path": "/v2/chat", "responses": [<reply>, ...]}
  GET  /__requests [?path=/x]      the recorded requests, in order
  POST /__reset                    forgets scripts and requests

A reply is an object with status (200), headers ([[name, value], ...]) and one body:
    json        a JSON value, sent as application/json
    body        a text, sent as it is
    sse         a list of events: an object is sent as "event: <its type>" and "data: <it>", a
                string as the data line exactly as given; then, as Cohere ends every stream, a
                bare "data: [DONE]" line unless "done" is false
    sse_raw     the event-stream text exactly as given
  with, for event streams, cut (close the connection after the events, as a dropped connection
  does).

Unscripted, POST /v2/chat answers the last user message back, as one reply or, when the body asks
for "stream", as Cohere's event sequence. POST /v2/embed answers one float vector per text
([length of the text, 0.5, -1.25]) with the word count as billed input tokens; POST /v2/rerank ranks
the documents by length, longest first, cut to "top_n".
"""

from __future__ import annotations

import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import (  # noqa: E402
    MockProcess, ScriptBook, last_user_text, run, scripted_handler, send_stream, sse_frame)

book = ScriptBook()


def usage(input_tokens: int, output_tokens: int) -> dict:
    return {
        "billed_units": {"input_tokens": input_tokens, "output_tokens": output_tokens},
        "tokens": {"input_tokens": input_tokens + 3, "output_tokens": output_tokens},
    }


def chat_reply(text: str, finish_reason: str = "COMPLETE", **message) -> dict:
    """A whole reply in Cohere's v2 shape, with `message` members added to the text content."""
    content = [{"type": "text", "text": text}] if text else []
    return {
        "id": "resp-1",
        "generation_id": "gen-1",
        "finish_reason": finish_reason,
        "message": {"role": "assistant", "content": content, **message},
        "usage": usage(5, 2),
    }


def text_events(words: list[str], finish_reason: str = "COMPLETE") -> list[dict]:
    """message-start, one text block of `words`, message-end."""
    events = [
        {"type": "message-start", "id": "resp-1", "delta": {"message": {"role": "assistant"}}},
        {"type": "content-start", "index": 0,
         "delta": {"message": {"content": {"type": "text", "text": ""}}}},
    ]
    for word in words:
        events.append({"type": "content-delta", "index": 0,
                       "delta": {"message": {"content": {"text": word}}}})
    events.append({"type": "content-end", "index": 0})
    events.append({"type": "message-end",
                   "delta": {"finish_reason": finish_reason, "usage": usage(5, len(words))}})
    return events


def embed_reply(body: dict) -> dict:
    texts = [t for t in body.get("texts") or [] if isinstance(t, str)]
    return {
        "id": "embed-1",
        "embeddings": {"float": [[float(len(t)), 0.5, -1.25] for t in texts]},
        "texts": texts,
        "meta": {"api_version": {"version": "2"},
                 "billed_units": {"input_tokens": sum(len(t.split()) for t in texts)}},
        "response_type": "embeddings_by_type",
    }


def rerank_reply(body: dict) -> dict:
    documents = body.get("documents") or []
    order = sorted(range(len(documents)), key=lambda i: -len(str(documents[i])))
    if body.get("top_n") is not None:
        order = order[: body["top_n"]]
    results = [{"index": i, "relevance_score": round(1.0 - rank / 10, 2)}
               for rank, i in enumerate(order)]
    return {"id": "rerank-1", "results": results,
            "meta": {"api_version": {"version": "2"}, "billed_units": {"search_units": 1}}}


def default_reply(request: web.Request, body) -> dict | None:
    if request.method == "POST" and request.path.endswith("/embed"):
        return {"json": embed_reply(body if isinstance(body, dict) else {})}
    if request.method == "POST" and request.path.endswith("/rerank"):
        return {"json": rerank_reply(body if isinstance(body, dict) else {})}
    if request.method == "POST" and request.path.endswith("/chat"):
        body = body if isinstance(body, dict) else {}
        text = last_user_text(body.get("messages"))
        if body.get("stream"):
            words = text.split(" ")
            return {"sse": text_events([w if i == 0 else " " + w for i, w in enumerate(words)])}
        return {"json": chat_reply(text)}
    return None


def event_text(item) -> str:
    if isinstance(item, str):
        return sse_frame(item)
    return sse_frame(item, event=item.get("type", "message"))


async def send_events(request: web.Request, spec: dict) -> web.StreamResponse:
    if "sse_raw" in spec:
        frames = [spec["sse_raw"]]
    else:
        frames = [event_text(e) for e in spec["sse"]]
        if spec.get("done", True):
            frames.append(sse_frame("[DONE]"))
    return await send_stream(request, spec, frames)


handle = scripted_handler(book, default_reply, stream_keys=("sse", "sse_raw"), send=send_events)


class CohereMock(MockProcess):
    """The server as a subprocess: ``with CohereMock() as mock: mock.base_url`` (ends in /v2)."""

    script_path = Path(__file__).resolve()
    base_path = "/v2"


if __name__ == "__main__":
    run(handle)
