"""An Anthropic Messages server for tests, recording every request it receives.

Built on scripted_server.py (start-up, recording and the control endpoints); from pytest, use the
``AnthropicMock`` class below. It answers POST .../messages with a scripted reply:

  json      a JSON value (a Message, or an error body with a status)
  events    a list of stream events (JSON objects), each sent as "event: <type>" and "data: <json>"
  sse_raw   the event-stream text exactly as given
  with status, headers, delay_ms, event_delay_ms and cut (close the connection after the events
  without ending the chunked body, as a dropped connection does).

Unscripted, POST .../messages answers a message that echoes the last user text ("Hello!" when
there is none), as a stream when the body asks for "stream". ``message`` and ``stream_events``
build such replies for tests, which check them with the ``anthropic`` SDK's own types.
"""

from __future__ import annotations

import asyncio
import json
import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))

import openai_mock  # noqa: E402  (the event-stream writer)
from scripted_server import MockProcess, ScriptBook, serve  # noqa: E402

book = ScriptBook()
compact = openai_mock.compact


def last_user_text(body: dict) -> str:
    for message in reversed(body.get("messages") or []):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        if isinstance(content, str):
            return content
        return "".join(b.get("text", "") for b in content or [] if isinstance(b, dict))
    return "Hello!"


def usage(input_tokens=10, output_tokens=5, **extra) -> dict:
    return {"input_tokens": input_tokens, "output_tokens": output_tokens,
            "cache_creation_input_tokens": extra.get("cache_creation_input_tokens"),
            "cache_read_input_tokens": extra.get("cache_read_input_tokens"),
            "server_tool_use": extra.get("server_tool_use"), "service_tier": "standard"}


def message(content: list, stop_reason="end_turn", model="claude-sonnet-4-5", msg_id="msg_01",
            **usage_fields) -> dict:
    return {"id": msg_id, "type": "message", "role": "assistant", "model": model,
            "content": content, "stop_reason": stop_reason, "stop_sequence": None,
            "usage": usage(**usage_fields)}


def text_block_events(index: int, pieces: list[str]) -> list[dict]:
    events = [{"type": "content_block_start", "index": index,
               "content_block": {"type": "text", "text": "", "citations": None}}]
    events += [{"type": "content_block_delta", "index": index,
                "delta": {"type": "text_delta", "text": p}} for p in pieces]
    events.append({"type": "content_block_stop", "index": index})
    return events


def stream_events(blocks: list[dict], stop_reason="end_turn", model="claude-sonnet-4-5",
                  output_tokens=5, stop=True) -> list[dict]:
    """message_start, a ping, the given block events, message_delta and message_stop."""
    start = message([], stop_reason=None, model=model, output_tokens=1)
    events = [{"type": "message_start", "message": start}, {"type": "ping"}]
    events += blocks
    events.append({"type": "message_delta",
                   "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                   "usage": {"output_tokens": output_tokens}})
    if stop:
        events.append({"type": "message_stop"})
    return events


def default_reply(request: web.Request, body) -> dict | None:
    if request.method != "POST" or not request.path.endswith("/messages"):
        return None
    body = body if isinstance(body, dict) else {}
    text = last_user_text(body)
    model = body.get("model", "claude-sonnet-4-5")
    if body.get("stream"):
        words = text.split(" ")
        pieces = [w if i == 0 else " " + w for i, w in enumerate(words)]
        return {"events": stream_events(text_block_events(0, pieces), model=model,
                                        output_tokens=len(words))}
    return {"json": message([{"type": "text", "text": text, "citations": None}], model=model)}


def event_frames(events: list[dict]) -> list[str]:
    return [f"event: {e.get('type', 'message')}\ndata: {compact(e)}\n\n" for e in events]


async def handle(request: web.Request) -> web.StreamResponse:
    if request.path.startswith("/__"):
        return await book.control(request)
    raw = await request.read()
    book.record(request, raw)
    spec = book.take(request.path)
    if spec is None:
        try:
            parsed = json.loads(raw) if raw else None
        except ValueError:
            parsed = None
        spec = default_reply(request, parsed)
        if spec is None:
            return web.Response(status=404, text="no script for " + request.path)
    if spec.get("delay_ms"):
        await asyncio.sleep(spec["delay_ms"] / 1000)
    if "events" in spec or "sse_raw" in spec:
        frames = [spec["sse_raw"]] if "sse_raw" in spec else event_frames(spec["events"])
        return await openai_mock.send_events(request, dict(spec, sse_raw="".join(frames)))
    resp = web.Response(status=spec.get("status", 200), text=compact(spec.get("json")),
                        content_type="application/json")
    for name, value in spec.get("headers", []):
        resp.headers[name] = value
    return resp


class AnthropicMock(MockProcess):
    """``with AnthropicMock() as mock: qelvo.anthropic("k", "m", mock.url)``."""

    def __init__(self) -> None:
        super().__init__(Path(__file__).resolve())


if __name__ == "__main__":
    asyncio.run(serve(handle))
