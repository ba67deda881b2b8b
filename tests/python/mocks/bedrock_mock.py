"""A Bedrock runtime server for tests: Converse and ConverseStream, recording every request.

Run as a subprocess (``python bedrock_mock.py``): it binds 127.0.0.1 on an ephemeral port and prints
"PORT <n>" as its first line, then serves until its standard input closes. From pytest, use the
``BedrockMock`` class below.

Every request is checked with botocore's SigV4Auth before it is answered: the mock signs the
request's own method, path, signed headers and body under the test credentials at the request's
X-Amz-Date and compares the Authorization header. A mismatch answers 403 the way AWS does, and
each recorded request carries "signature_ok".

  POST /__script   {"path": "/model/<id>/converse", "responses": [<reply>, ...]}
  GET  /__requests [?path=/x]      the recorded requests, in order
  POST /__reset                    forgets scripts and requests

A reply is an object with status (200), headers ([[name, value], ...]) and one body:
  json     a Converse reply (application/json)
  body     a text, sent as it is
  events   a ConverseStream body: a list of [event type, payload],
           {"exception": name, "payload": {...}} or {"event": type, "payload_hex": "..."} (the
           payload bytes exactly as given), each sent as one AWS event-stream frame;
           with event_delay_ms between frames and cut (stop in the middle of the next frame and
           close the connection), or tail_hex (bytes sent after the frames, before the body
           ends as usual: a frame cut short with a clean end).
Unscripted converse paths echo the last user text ("Hello!" when there is none). A body that
holds toolUse or toolResult blocks without a toolConfig, or a toolUseId outside Converse's form,
is refused, scripted or not, with the ValidationException Converse answers it with; so is, on a
Claude model (one whose id holds "anthropic.claude"), a toolUse id outside Claude's form or one
that another toolUse of the request already has, and a body whose additionalModelRequestFields
turn thinking on while its final assistant message calls tools without starting with
reasoningContent, in the words of the Messages API behind it.
"""

from __future__ import annotations

import argparse
import asyncio
import binascii
import datetime
import json
import logging
import re
import struct
import sys
from pathlib import Path

from aiohttp import web
from botocore import auth as botocore_auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

sys.path.insert(0, str(Path(__file__).resolve().parent))

from anthropic_mock import placed_blocks, tool_use_id_refusal, unthought_turn  # noqa: E402
from scripted_server import MockProcess, serve  # noqa: E402

ACCESS_KEY_ID = "AKIDBEDROCKTEST"
SECRET_ACCESS_KEY = "bedrock/test+secret"
REQUEST_ID = "req-bedrock-1"

scripts: dict[str, list] = {}
requests: list[dict] = []


# ---------------------------------------------------------------- the event-stream framing


def _header(name: str, value) -> bytes:
    raw = name.encode()
    out = struct.pack("B", len(raw)) + raw
    if isinstance(value, bool):
        return out + struct.pack("B", 0 if value else 1)
    if isinstance(value, int):
        return out + struct.pack(">Bi", 4, value)
    if isinstance(value, bytes):
        return out + struct.pack(">BH", 6, len(value)) + value
    encoded = value.encode()
    return out + struct.pack(">BH", 7, len(encoded)) + encoded


def frame(headers: list[tuple[str, object]], payload: bytes) -> bytes:
    block = b"".join(_header(n, v) for n, v in headers)
    total = 16 + len(block) + len(payload)
    prelude = struct.pack(">II", total, len(block))
    prelude += struct.pack(">I", binascii.crc32(prelude))
    message = prelude + block + payload
    return message + struct.pack(">I", binascii.crc32(message))


def event_frame(event_type: str, payload) -> bytes:
    raw = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
    return frame([(":event-type", event_type), (":content-type", "application/json"),
                  (":message-type", "event")], raw)


def exception_frame(name: str, payload) -> bytes:
    return frame([(":exception-type", name), (":content-type", "application/json"),
                  (":message-type", "exception")], json.dumps(payload).encode())


def item_frame(item) -> bytes:
    if isinstance(item, dict) and "exception" in item:
        return exception_frame(item["exception"], item.get("payload", {}))
    if isinstance(item, dict):
        return event_frame(item["event"], bytes.fromhex(item["payload_hex"]))
    return event_frame(item[0], item[1])


def text_events(text: str) -> list:
    return [
        ["messageStart", {"role": "assistant"}],
        ["contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": text}}],
        ["contentBlockStop", {"contentBlockIndex": 0}],
        ["messageStop", {"stopReason": "end_turn"}],
        ["metadata", {"usage": {"inputTokens": 3, "outputTokens": 2, "totalTokens": 5},
                      "metrics": {"latencyMs": 12}}],
    ]


# A turn of Nova with its code interpreter, a system tool that Bedrock runs inside the reply: the
# call (type "server_tool_use") and its result stand in the assistant message between the texts.
CODE_TOOL_ID = "tooluse_kZJMlvQmRJ6eAyJE5GIl7Q"
CODE_SNIPPET = "print(sum(range(1, 101)))"
CODE_RUN = {"stdOut": "5050\n", "stdErr": "", "exitCode": 0, "isError": False}


def code_interpreter_blocks() -> list:
    return [
        {"text": "I will add them up."},
        {"toolUse": {"toolUseId": CODE_TOOL_ID, "name": "nova_code_interpreter",
                     "type": "server_tool_use", "input": {"snippet": CODE_SNIPPET}}},
        {"toolResult": {"toolUseId": CODE_TOOL_ID, "content": [{"json": CODE_RUN}],
                        "status": "success", "type": "nova_code_interpreter_result"}},
        {"text": "The sum is 5050."},
    ]


def code_interpreter_reply() -> dict:
    return {"output": {"message": {"role": "assistant", "content": code_interpreter_blocks()}},
            "stopReason": "end_turn",
            "usage": {"inputTokens": 412, "outputTokens": 96, "totalTokens": 508},
            "metrics": {"latencyMs": 2113}}


def code_interpreter_events() -> list:
    snippet = json.dumps({"snippet": CODE_SNIPPET})
    return [
        ["messageStart", {"role": "assistant"}],
        ["contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "I will add "}}],
        ["contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "them up."}}],
        ["contentBlockStop", {"contentBlockIndex": 0}],
        ["contentBlockStart", {"contentBlockIndex": 1, "start": {"toolUse": {
            "toolUseId": CODE_TOOL_ID, "name": "nova_code_interpreter",
            "type": "server_tool_use"}}}],
        ["contentBlockDelta", {"contentBlockIndex": 1,
                               "delta": {"toolUse": {"input": snippet[:12]}}}],
        ["contentBlockDelta", {"contentBlockIndex": 1,
                               "delta": {"toolUse": {"input": snippet[12:]}}}],
        ["contentBlockStop", {"contentBlockIndex": 1}],
        ["contentBlockStart", {"contentBlockIndex": 2, "start": {"toolResult": {
            "toolUseId": CODE_TOOL_ID, "type": "nova_code_interpreter_result",
            "status": "success"}}}],
        ["contentBlockDelta", {"contentBlockIndex": 2, "delta": {"toolResult": [{"json": CODE_RUN}]}}],
        ["contentBlockStop", {"contentBlockIndex": 2}],
        ["contentBlockDelta", {"contentBlockIndex": 3, "delta": {"text": "The sum is 5050."}}],
        ["contentBlockStop", {"contentBlockIndex": 3}],
        ["messageStop", {"stopReason": "end_turn"}],
        ["metadata", {"usage": {"inputTokens": 412, "outputTokens": 96, "totalTokens": 508},
                      "metrics": {"latencyMs": 2113}}],
    ]


# ---------------------------------------------------------------- signature check


def check_signature(request: web.Request, body: bytes) -> bool:
    authorization = request.headers.get("Authorization", "")
    amz_date = request.headers.get("X-Amz-Date", "")
    try:
        scope = authorization.split("Credential=")[1].split(",")[0]
        _, date, region, service, _ = scope.split("/")
        signed = authorization.split("SignedHeaders=")[1].split(",")[0].split(";")
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")
    except (IndexError, ValueError):
        return False
    url = f"http://{request.host}{request.raw_path}"
    copy = AWSRequest(method=request.method, url=url, data=body)
    for name in signed:
        for value in request.headers.getall(name, []):
            copy.headers[name] = value
    signer = botocore_auth.SigV4Auth(Credentials(ACCESS_KEY_ID, SECRET_ACCESS_KEY), service, region)
    botocore_auth.get_current_datetime = lambda: when
    signer.add_auth(copy)
    return copy.headers["Authorization"] == authorization and date == amz_date[:8]


# ---------------------------------------------------------------- server


def last_user_text(body: dict) -> str:
    for message in reversed(body.get("messages") or []):
        if message.get("role") == "user":
            for block in message.get("content") or []:
                if "text" in block:
                    return block["text"]
    return "Hello!"


# Converse's own form of a toolUseId (botocore's shape ToolUseId), which every model takes.
TOOL_USE_ID = re.compile(r"[a-zA-Z0-9_.:-]{1,64}")
# A Claude model's refusal passed on by Converse, after the text Bedrock puts before it.
CLAUDE_SAYS = "The model returned the following errors: "


def converse_refusal(path: str, raw: bytes) -> str | None:
    """What Converse says of a body it refuses: tool blocks need the tools, and a toolUseId takes
    Converse's form whatever the model; on a Claude model also Claude's (no '.' or ':') and one
    id for one toolUse of the request."""
    if not path.endswith(("/converse", "/converse-stream")):
        return None
    try:
        body = json.loads(raw or b"{}")
    except ValueError:
        return None
    placed = list(placed_blocks(body.get("messages")))
    blocks = [block for _, _, block in placed]
    if "toolConfig" not in body and any("toolUse" in b or "toolResult" in b for b in blocks):
        return ("The toolConfig field must be defined when using toolUse and toolResult content "
                "blocks.")
    for i, j, block in placed:
        for kind in ("toolUse", "toolResult"):
            inner = block.get(kind)
            id_ = inner.get("toolUseId") if isinstance(inner, dict) else None
            if id_ is not None and not TOOL_USE_ID.fullmatch(str(id_)):
                return (f"1 validation error detected: Value '{id_}' at 'messages.{i + 1}.member."
                        f"content.{j + 1}.member.{kind}.toolUseId' failed to satisfy constraint: "
                        "Member must satisfy regular expression pattern: [a-zA-Z0-9_.:-]+")
    if "anthropic.claude" in path:
        uses = [(i, j, {"type": "tool_use", "id": block["toolUse"].get("toolUseId")})
                for i, j, block in placed if isinstance(block.get("toolUse"), dict)]
        refused = tool_use_id_refusal(uses, lambda i, j: f"messages.{i}.content.{j}")
        if refused:
            return CLAUDE_SAYS + refused
        return claude_refusal(body)
    return None


# The Messages API's names of Converse's blocks, as a Claude model behind Converse reports them.
CLAUDE_BLOCK_TYPES = {"text": "text", "toolUse": "tool_use", "toolResult": "tool_result",
                      "image": "image", "document": "document", "reasoningContent": "thinking"}


def claude_block_types(message: dict) -> list[str]:
    """A Converse block is a union of one member; a cache point marks the block before it."""
    return [CLAUDE_BLOCK_TYPES.get(key, key) for block in message.get("content") or []
            if isinstance(block, dict) for key in block if key != "cachePoint"]


def claude_refusal(body: dict) -> str | None:
    """What a Claude model refuses that Converse passes on to it, in Converse's words for it: a
    final tool-calling turn that does not start with thinking while the model's own fields turn
    thinking on."""
    thinking = (body.get("additionalModelRequestFields") or {}).get("thinking")
    on = isinstance(thinking, dict) and thinking.get("type") in ("enabled", "adaptive")
    messages = [m for m in body.get("messages") or [] if isinstance(m, dict)]
    refusal = unthought_turn(messages, on, claude_block_types)
    return CLAUDE_SAYS + refusal if refusal else None


async def control(request: web.Request) -> web.StreamResponse:
    if request.path == "/__script":
        doc = await request.json()
        scripts[doc["path"]] = list(doc["responses"])
        return web.json_response({"ok": True})
    if request.path == "/__reset":
        scripts.clear()
        requests.clear()
        return web.json_response({"ok": True})
    path = request.query.get("path")
    return web.json_response([r for r in requests if path is None or r["path"] == path])


async def handle(request: web.Request) -> web.StreamResponse:
    if request.path.startswith("/__"):
        return await control(request)
    raw = await request.read()
    ok = check_signature(request, raw)
    requests.append({
        "method": request.method,
        "path": request.path,
        "raw_path": request.raw_path,
        "headers": [[k, v] for k, v in request.headers.items()],
        "body": raw.decode("utf-8", errors="replace"),
        "signature_ok": ok,
    })
    if not ok:
        return web.json_response(
            {"message": "The request signature we calculated does not match the signature you "
                        "provided."},
            status=403, headers={"x-amzn-ErrorType": "InvalidSignatureException"})

    refusal = converse_refusal(request.path, raw)
    if refusal:
        return web.json_response({"message": refusal}, status=400,
                                 headers={"x-amzn-ErrorType": "ValidationException"})

    queue = scripts.get(request.path)
    if queue:
        answer = queue[0] if len(queue) == 1 else queue.pop(0)
    elif request.path.endswith("/converse"):
        text = last_user_text(json.loads(raw or b"{}"))
        answer = {"json": {"output": {"message": {"role": "assistant",
                                                  "content": [{"text": text}]}},
                           "stopReason": "end_turn",
                           "usage": {"inputTokens": 3, "outputTokens": 2, "totalTokens": 5},
                           "metrics": {"latencyMs": 12}}}
    elif request.path.endswith("/converse-stream"):
        answer = {"events": text_events(last_user_text(json.loads(raw or b"{}")))}
    else:
        return web.Response(status=404, text="no script for " + request.path)

    status = answer.get("status", 200)
    headers = {"x-amzn-RequestId": REQUEST_ID}
    headers.update({k: v for k, v in answer.get("headers", [])})
    if "json" in answer:
        return web.json_response(answer["json"], status=status, headers=headers)
    if "body" in answer:
        return web.Response(status=status, text=answer["body"], headers=headers,
                            content_type="application/json")

    headers["Content-Type"] = "application/vnd.amazon.eventstream"
    response = web.StreamResponse(status=status, headers=headers)
    await response.prepare(request)
    for item in answer["events"]:
        await response.write(item_frame(item))
        if answer.get("event_delay_ms"):
            await asyncio.sleep(answer["event_delay_ms"] / 1000)
    if answer.get("cut"):
        await response.write(event_frame("contentBlockDelta", {"delta": {"text": "lost"}})[:20])
        request.transport.close()
        return response
    if answer.get("tail_hex"):
        await response.write(bytes.fromhex(answer["tail_hex"]))
    await response.write_eof()
    return response


async def main() -> None:
    argparse.ArgumentParser().parse_args()
    logging.getLogger("aiohttp").setLevel(logging.CRITICAL)
    await serve(handle)


class BedrockMock(MockProcess):
    """The server as a subprocess: ``with BedrockMock() as mock: mock.base_url``."""

    script_path = Path(__file__).resolve()


if __name__ == "__main__":
    asyncio.run(main())
