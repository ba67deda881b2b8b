"""An OpenAI-compatible chat-completions server whose timing the client chooses.

Started as a subprocess (the binding tests and the benchmarks use it): it binds 127.0.0.1 on an
ephemeral port and prints "PORT <n>" on its first line of output; it ends when its standard input
closes. Any path ending in /chat/completions is served, so a base URL may carry a prefix.

How a request is answered is read from the request's model id, a ";"-separated list of
directives after the name, e.g. "m;delay=500" or "m;chunks=200;chunk_delay=5":

  delay=MS        wait before answering (head and body)
  hang            never answer (the connection stays open until the client gives up)
  gate            answer only once the test lets it: after POST /__release
  error=STATUS    answer with an OpenAI error body, request id "req_mock_1", code "mock_code",
                  and for 429 a retry-after-ms header of 1500
  text=WORDS      the answer's text ("_" stands for a space); default "Hello from the mock."
  echo            the answer's text is the last user message's text
  logprobs        the answer's choice carries token log-probabilities
  chunks=N        a stream sends N content chunks ("w0 ", "w1 ", ...); default 3
  chunk_delay=MS  pause before every stream chunk
  pad=BYTES       each stream chunk's text is padded to about BYTES bytes
  hang_after=N    a stream sends N chunks, then stays open without another byte
  burst           a stream's events are written in one piece (measures the client, not us)

Options: --port P binds that port instead of an ephemeral one; --reuse-port lets several server
processes share one port (the benchmarks start one per core so that the server keeps up).

Any path under /hang/ (a model listing, a catalogue) is never answered.

Control endpoints: GET /__requests gives {"count": n, "bodies": [...], "chunks_sent": n} (the
bodies of the chat requests seen, and how many stream chunks have been handed to the socket so
far); POST /__release lets the gated answers held at that moment go; POST /__reset forgets the
requests and stream chunks.
"""

import argparse
import asyncio
import json
import sys
import time
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import last_user_text, serve  # noqa: E402

bodies: list = []
chunks_sent = 0
gate: "asyncio.Event | None" = None  # the gated answers held now wait on it


def directives(model: str) -> dict:
    found = {}
    for item in model.split(";")[1:]:
        key, _, value = item.partition("=")
        found[key.strip()] = value.strip()
    return found


def usage() -> dict:
    return {"prompt_tokens": 5, "completion_tokens": 7, "total_tokens": 12}


def completion(model: str, text: str, logprobs: bool = False) -> dict:
    doc = {
        "id": "chatcmpl-mock",
        "object": "chat.completion",
        "created": int(time.time()),
        "model": model,
        "choices": [
            {
                "index": 0,
                "message": {"role": "assistant", "content": text},
                "finish_reason": "stop",
            }
        ],
        "usage": usage(),
    }
    if logprobs:
        token = {"token": "Hello", "logprob": -0.25, "bytes": [72, 101, 108, 108, 111], "top_logprobs": []}
        doc["choices"][0]["logprobs"] = {"content": [token], "refusal": None}
    return doc


def chunk(model: str, delta: dict, finish=None, with_usage=False) -> bytes:
    doc = {
        "id": "chatcmpl-mock",
        "object": "chat.completion.chunk",
        "created": 1700000000,
        "model": model,
        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}],
    }
    if with_usage:
        doc["choices"] = []
        doc["usage"] = usage()
    return b"data: " + json.dumps(doc).encode() + b"\n\n"


async def stream(request: web.Request, body: dict, model: str, d: dict) -> web.StreamResponse:
    global chunks_sent
    resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await resp.prepare(request)
    count = int(d.get("chunks", 3))
    hang_after = int(d["hang_after"]) if "hang_after" in d else None
    pause = int(d.get("chunk_delay", 0)) / 1000
    pad = int(d.get("pad", 0))
    await resp.write(chunk(model, {"role": "assistant", "content": ""}))
    if "burst" in d:
        events = b"".join(chunk(model, {"content": f"w{i} "}) for i in range(count))
        await resp.write(events + chunk(model, {}, finish="stop") + b"data: [DONE]\n\n")
        chunks_sent += count
        await resp.write_eof()
        return resp
    for i in range(count):
        if hang_after is not None and i == hang_after:
            await asyncio.sleep(3600)
        if pause:
            await asyncio.sleep(pause)
        piece = f"w{i} "
        if pad > len(piece):
            piece = piece + "x" * (pad - len(piece) - 1) + " "
        await resp.write(chunk(model, {"content": piece}))
        chunks_sent += 1
    await resp.write(chunk(model, {}, finish="stop"))
    if (body.get("stream_options") or {}).get("include_usage"):
        await resp.write(chunk(model, {}, with_usage=True))
    await resp.write(b"data: [DONE]\n\n")
    await resp.write_eof()
    return resp


async def chat(request: web.Request) -> web.StreamResponse:
    global gate
    body = await request.json()
    bodies.append(body)
    model = str(body.get("model", ""))
    d = directives(model)
    if "hang" in d:
        await asyncio.sleep(3600)
    if "gate" in d:
        if gate is None:
            gate = asyncio.Event()
        await gate.wait()
    if "delay" in d:
        await asyncio.sleep(int(d["delay"]) / 1000)
    if "error" in d:
        status = int(d["error"])
        headers = {"x-request-id": "req_mock_1"}
        if status == 429:
            headers["retry-after-ms"] = "1500"
        error = {"error": {"message": "mock failure", "type": "mock_code", "code": "mock_code"}}
        return web.json_response(error, status=status, headers=headers)
    if body.get("stream"):
        return await stream(request, body, model, d)
    text = d.get("text", "Hello_from_the_mock.").replace("_", " ")
    if "echo" in d:
        text = last_user_text(body.get("messages"), default="")
    return web.json_response(completion(model, text, logprobs="logprobs" in d))


async def control(request: web.Request) -> web.StreamResponse:
    global chunks_sent, gate
    if request.path == "/__reset":
        bodies.clear()
        chunks_sent = 0
        return web.json_response({"ok": True})
    if request.path == "/__release":
        if gate is not None:
            gate.set()
            gate = None
        return web.json_response({"ok": True})
    return web.json_response({"count": len(bodies), "bodies": bodies, "chunks_sent": chunks_sent})


async def dispatch(request: web.Request) -> web.StreamResponse:
    if request.path.startswith("/__"):
        return await control(request)
    if request.path.startswith("/hang/"):
        await asyncio.sleep(3600)
    if request.path.endswith("/chat/completions") and request.method == "POST":
        return await chat(request)
    return web.json_response({"error": {"message": "no route", "type": "not_found"}}, status=404)


async def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--reuse-port", action="store_true")
    args = parser.parse_args()
    await serve(dispatch, port=args.port, reuse_port=args.reuse_port)


if __name__ == "__main__":
    asyncio.run(main())
