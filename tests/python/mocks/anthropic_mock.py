"""An Anthropic Messages server for tests, recording every request it receives.

Built on scripted_server.py (start-up, recording and the control endpoints); from pytest, use the
``AnthropicMock`` class below. It answers POST .../messages with a scripted reply:

  json      a JSON value (a Message, or an error body with a status)
  events    a list of stream events (JSON objects), each sent as "event: <type>" and "data: <json>"
  sse_raw   the event-stream text exactly as given
  with status, headers, delay_ms, event_delay_ms and cut (close the connection after the events
  without ending the chunked body, as a dropped connection does).

Unscripted, POST .../messages answers a message that echoes the last user text ("Hello!" when
there is none), as a stream when the body asks for "stream". A body the API refuses whatever the
model is refused, scripted or not, with the 400 and the text the API answers it with: tool_use or
tool_result blocks beside no tools, a tool_use id outside Claude's form or already used by another
block of the request, an image block in an assistant turn, and with thinking on a final assistant
message that calls tools without starting with a thinking block. ``message`` and
``stream_events`` build such replies for tests, which check them with the ``anthropic`` SDK's own
types.
"""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))

from scripted_server import (  # noqa: E402
    MockProcess, ScriptBook, last_user_text, run, scripted_handler, send_stream, sse_frame)

book = ScriptBook()


# The usage members the API reports with the start of a stream, and not in its message_delta.
START_USAGE = ("cache_creation", "service_tier", "inference_geo", "speed")
# The usage members the API writes only when it has them.
GIVEN_USAGE = ("cache_creation", "inference_geo", "speed", "iterations")


def usage(input_tokens=10, output_tokens=5, **extra) -> dict:
    """A Message's usage; the members of GIVEN_USAGE only when given."""
    out = {"input_tokens": input_tokens, "output_tokens": output_tokens,
           "cache_creation_input_tokens": extra.get("cache_creation_input_tokens"),
           "cache_read_input_tokens": extra.get("cache_read_input_tokens"),
           "server_tool_use": extra.get("server_tool_use"),
           "service_tier": extra.get("service_tier", "standard")}
    out.update({k: extra[k] for k in GIVEN_USAGE if k in extra})
    return out


def message(content: list, stop_reason="end_turn", model="claude-sonnet-4-5", msg_id="msg_01",
            stop_sequence=None, container=None, stop_details=None, context_management=None,
            **usage_fields) -> dict:
    """A Message; "container" and "context_management" are there only when given, as the API
    sends them only after a container tool ran or a context edit was asked for."""
    body = {"id": msg_id, "type": "message", "role": "assistant", "model": model,
            "content": content, "stop_reason": stop_reason, "stop_sequence": stop_sequence,
            "stop_details": stop_details, "usage": usage(**usage_fields)}
    if container is not None:
        body["container"] = container
    if context_management is not None:
        body["context_management"] = context_management
    return body


def text_block_events(index: int, pieces: list[str]) -> list[dict]:
    events = [{"type": "content_block_start", "index": index,
               "content_block": {"type": "text", "text": "", "citations": None}}]
    events += [{"type": "content_block_delta", "index": index,
                "delta": {"type": "text_delta", "text": p}} for p in pieces]
    events.append({"type": "content_block_stop", "index": index})
    return events


def content_block_events(index: int, block: dict) -> list[dict]:
    """One content block streamed as the API streams it: text in text deltas (citations in their
    own deltas), the input of a tool use (the caller's, a server tool's or an MCP one) as JSON in
    input deltas after a start with an empty input, and any result block whole in its start."""
    kind = block["type"]
    if kind == "text":
        start = {"type": "text", "text": "", "citations": None}
        text = block["text"]
        middle = len(text) // 2
        deltas = [{"type": "text_delta", "text": piece} for piece in (text[:middle], text[middle:])]
        deltas += [{"type": "citations_delta", "citation": c} for c in block.get("citations") or []]
    elif kind in ("tool_use", "server_tool_use", "mcp_tool_use"):
        start = dict(block, input={})
        text = json.dumps(block["input"])
        middle = len(text) // 2
        deltas = [{"type": "input_json_delta", "partial_json": ""}]
        deltas += [{"type": "input_json_delta", "partial_json": piece} for piece in (text[:middle], text[middle:])]
    else:
        start, deltas = block, []
    return ([{"type": "content_block_start", "index": index, "content_block": start}]
            + [{"type": "content_block_delta", "index": index, "delta": d} for d in deltas]
            + [{"type": "content_block_stop", "index": index}])


def stream_events(blocks: list[dict], stop_reason="end_turn", model="claude-sonnet-4-5",
                  output_tokens=5, stop=True, stop_sequence=None, container=None,
                  stop_details=None, context_management=None, **usage_fields) -> list[dict]:
    """message_start, a ping, the given block events, message_delta and message_stop, each member
    given where the API reports it: the cache split and the service tier in the start's usage; the
    container, the matched stop sequence, the stop details and the other usage fields in the
    message_delta (its context_management beside the delta), at the end of a turn."""
    start_usage = {k: usage_fields.pop(k) for k in START_USAGE if k in usage_fields}
    start = message([], stop_reason=None, model=model, output_tokens=1, **start_usage)
    events = [{"type": "message_start", "message": start}, {"type": "ping"}]
    events += blocks
    delta = {"stop_reason": stop_reason, "stop_sequence": stop_sequence,
             "stop_details": stop_details}
    if container is not None:
        delta["container"] = container
    closing = {"type": "message_delta", "delta": delta,
               "usage": dict(usage_fields, output_tokens=output_tokens)}
    if context_management is not None:
        closing["context_management"] = context_management
    events.append(closing)
    if stop:
        events.append({"type": "message_stop"})
    return events


def error_body(message: str, type_: str) -> dict:
    """An error as Anthropic sends it: the body of an error status, or a 200 answer's whole body."""
    return {"type": "error", "error": {"type": type_, "message": message}}


def default_reply(request: web.Request, body) -> dict | None:
    if request.method != "POST" or not request.path.endswith("/messages"):
        return None
    body = body if isinstance(body, dict) else {}
    text = last_user_text(body.get("messages"))
    model = body.get("model", "claude-sonnet-4-5")
    if body.get("stream"):
        words = text.split(" ")
        pieces = [w if i == 0 else " " + w for i, w in enumerate(words)]
        return {"events": stream_events(text_block_events(0, pieces), model=model,
                                        output_tokens=len(words))}
    return {"json": message([{"type": "text", "text": text, "citations": None}], model=model)}


async def send_events(request: web.Request, spec: dict) -> web.StreamResponse:
    if "sse_raw" in spec:
        frames = [spec["sse_raw"]]
    else:
        frames = [sse_frame(e, event=e.get("type", "message")) for e in spec["events"]]
    # The whole stream is one write (one chunk of the body), so a client sees every event at once
    # and event_delay_ms only delays the stream's start.
    return await send_stream(request, spec, ["".join(frames)])


answer = scripted_handler(book, default_reply, stream_keys=("events", "sse_raw"),
                          send=send_events)

# What the Messages API has answered a body whose messages hold the caller's tool blocks beside no
# tools, whatever the model (reported verbatim against the API).
TOOLS_NEEDED = "Requests which include tool_use or tool_result blocks must define tools."
# Its refusals of a tool_use id outside its form, and of two tool_use blocks of one request with
# one id, after the place of the block (as reported against the API).
TOOL_USE_ID_PATTERN = "String should match pattern '^[a-zA-Z0-9_-]+$'"
TOOL_USE_IDS_UNIQUE = "`tool_use` ids must be unique"
TOOL_USE_ID = re.compile(r"[a-zA-Z0-9_-]+")


def placed_blocks(messages):
    """(message index, block index, block) of every content block given as a list."""
    for i, message in enumerate(messages if isinstance(messages, list) else []):
        content = message.get("content") if isinstance(message, dict) else None
        for j, block in enumerate(content if isinstance(content, list) else []):
            if isinstance(block, dict):
                yield i, j, block


def tool_use_id_refusal(blocks, place) -> str | None:
    """The refusal of the first tool_use id outside Claude's form or already used in the request,
    each block given as (message index, block index, block) and its place written by `place`."""
    seen = set()
    for i, j, block in blocks:
        if block.get("type") != "tool_use":
            continue
        id_ = block.get("id")
        if not isinstance(id_, str) or not TOOL_USE_ID.fullmatch(id_):
            return f"{place(i, j)}.tool_use.id: {TOOL_USE_ID_PATTERN}"
        if id_ in seen:
            return f"{place(i, j)}: {TOOL_USE_IDS_UNIQUE}"
        seen.add(id_)
    return None


# What it answers a body with thinking on whose final assistant message calls tools without
# starting with a thinking block (the text as the API gives it; the block's path and the type found
# in it vary), directly and, in Converse's error, behind Bedrock.
UNTHOUGHT_TURN = (
    "messages.{index}.content.0.type: Expected `thinking` or `redacted_thinking`, but found "
    "`{found}`. When `thinking` is enabled, a final `assistant` message must start with a thinking "
    "block (preceeding the lastmost set of `tool_use` and `tool_result` blocks). We recommend you "
    "include thinking blocks from previous turns. To avoid this requirement, disable `thinking`. "
    "Please consult our documentation at "
    "https://docs.claude.com/en/docs/build-with-claude/extended-thinking")

# What it answers an image block in an assistant turn, as the API gives it.
IMAGE_IN_ASSISTANT_TURN = "'image' blocks are not permitted within assistant turns"


def blocks_of(message) -> list[dict]:
    content = message.get("content") if isinstance(message, dict) else None
    if isinstance(content, str):
        return [{"type": "text", "text": content}]
    return [b for b in content if isinstance(b, dict)] if isinstance(content, list) else []


def thinking_on(body: dict) -> bool:
    thinking = body.get("thinking")
    return isinstance(thinking, dict) and thinking.get("type") in ("enabled", "adaptive")


def unthought_turn(messages: list, thinking: bool, types) -> str | None:
    """With thinking on, the refusal of a final assistant message that calls tools and does not
    start with a thinking block; `types` gives a message's block types in the Messages API's
    terms."""
    if not thinking:
        return None
    for index in reversed(range(len(messages))):
        if not isinstance(messages[index], dict) or messages[index].get("role") != "assistant":
            continue
        found = types(messages[index])
        if "tool_use" in found and found[0] not in ("thinking", "redacted_thinking"):
            return UNTHOUGHT_TURN.format(index=index, found=found[0])
        return None
    return None


def messages_refusal(raw: bytes) -> str | None:
    """The refusal of a Messages body the API refuses whatever the model: tool blocks beside no
    tools, tool_use ids the API refuses, an image in an assistant turn, a final
    tool-calling turn that does not start with thinking while thinking is on."""
    try:
        body = json.loads(raw or b"{}")
    except ValueError:
        return None
    if not isinstance(body, dict):
        return None
    messages = [m for m in body.get("messages") or [] if isinstance(m, dict)]
    blocks = [block for message in messages for block in blocks_of(message)]
    if not body.get("tools") and any(b.get("type") in ("tool_use", "tool_result") for b in blocks):
        return TOOLS_NEEDED
    refused = tool_use_id_refusal(placed_blocks(body.get("messages")),
                                  lambda i, j: f"messages.{i}.content.{j}")
    if refused:
        return refused
    for message in messages:
        if message.get("role") != "assistant":
            continue
        if any(block.get("type") == "image" for block in blocks_of(message)):
            return IMAGE_IN_ASSISTANT_TURN
    return unthought_turn(messages, thinking_on(body),
                          lambda message: [b.get("type") for b in blocks_of(message)])


async def handle(request: web.Request) -> web.StreamResponse:
    """Refuses, scripted or not, the body the API refuses whatever the model; else answers."""
    if request.method == "POST" and request.path.endswith("/messages"):
        raw = await request.read()  # kept by aiohttp for the scripted answer's read
        refusal = messages_refusal(raw)
        if refusal:
            book.record(request, raw)
            return web.json_response(error_body(refusal, "invalid_request_error"), status=400)
    return await answer(request)


class AnthropicMock(MockProcess):
    """``with AnthropicMock() as mock: qelvo.anthropic("k", "m", mock.url)``."""

    script_path = Path(__file__).resolve()


if __name__ == "__main__":
    run(handle, __doc__)
