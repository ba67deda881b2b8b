"""A tiny OpenAI-compatible server with canned answers, so the examples run without an API key.

It listens on 127.0.0.1 (an ephemeral port) from a background thread and speaks just enough of
the OpenAI API for the examples:

  POST /v1/chat/completions     a plain answer, a streamed answer sent word by word as
                                server-sent events, a JSON object when the request asks for JSON,
                                a tool call when the request offers tools, and an answer that uses
                                the tool's result when the last message is one
  POST /v1/embeddings           one small vector per input text
  POST /v1/images/generations   one 1x1 PNG per requested image, as base64
  POST /v1/audio/speech         "ID3" followed by the input text's bytes
  POST /v1/audio/transcriptions a fixed transcript of the uploaded file
  GET  /v1/realtime             a live transcription WebSocket: one word back per audio chunk,
                                the whole transcript when the audio is committed
  GET  /v1/models               two model ids

The chat model id chooses special behaviour:

  local-echo        answers with what it received: the body's settings and the X-* headers
  local-slow        waits two seconds before it answers
  local-overloaded  refuses with 429, a Retry-After of one second and a request id
  local-broken      fails with 500

The server also acts as a plain HTTP forward proxy for any host: a request whose target is an
absolute URL is answered as if it had been sent here directly, so the proxy example needs no
second process. Every request is counted in `requests` (path to count).
"""

from __future__ import annotations

import asyncio
import base64
import collections
import json
import threading
import time

from aiohttp import WSMsgType, web

ANSWER = "Hello! I am the canned answer of the local server."
STREAMED = "One, two, three, four, five, six, seven, eight, nine, ten: sent one word at a time."
OBJECT = {"city": "Lisbon", "country": "Portugal", "population_millions": 0.55}
TRANSCRIPT = "The quick brown fox jumps over the lazy dog."
PNG_B64 = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5E"
           "rkJggg==")
# The body members local-echo reports, when present.
ECHOED = ("model", "max_tokens", "max_completion_tokens", "temperature", "top_p", "seed", "stop",
          "user", "response_format", "tool_choice")


def wants_json(body: dict) -> bool:
    kind = (body.get("response_format") or {}).get("type", "")
    return kind.startswith("json")


def usage(text: str) -> dict:
    words = len(text.split())
    return {"prompt_tokens": 8, "completion_tokens": words, "total_tokens": 8 + words}


def completion(body: dict, message: dict, finish: str = "stop") -> dict:
    return {
        "id": "chatcmpl-local",
        "object": "chat.completion",
        "created": int(time.time()),
        "model": body.get("model", "local"),
        "choices": [{"index": 0, "message": {"role": "assistant", **message},
                     "finish_reason": finish}],
        "usage": usage(message.get("content") or ""),
    }


def event(body: dict, delta: dict, finish=None) -> bytes:
    doc = {
        "id": "chatcmpl-local",
        "object": "chat.completion.chunk",
        "created": int(time.time()),
        "model": body.get("model", "local"),
        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}],
    }
    return b"data: " + json.dumps(doc).encode() + b"\n\n"


def error(status: int, message: str, kind: str, code: str, headers: dict | None = None):
    doc = {"error": {"message": message, "type": kind, "code": code, "param": None}}
    return web.json_response(doc, status=status, headers=headers)


def tool_reply(body: dict) -> dict | None:
    """A call of the first offered tool, or the answer to the tool's result; None without tools."""
    messages = body.get("messages") or []
    last = messages[-1] if messages else {}
    if last.get("role") == "tool":
        return completion(body, {"content": f"The tool said: {last.get('content')}"})
    tools = body.get("tools") or []
    if not tools or body.get("tool_choice") == "none":
        return None
    name = tools[0]["function"]["name"]
    call = {"id": "call_local_1", "type": "function",
            "function": {"name": name, "arguments": json.dumps({"city": "Lisbon"})}}
    return completion(body, {"content": None, "tool_calls": [call]}, finish="tool_calls")


async def chat(request: web.Request) -> web.StreamResponse:
    body = await request.json()
    model = body.get("model", "")
    if model == "local-overloaded":
        return error(429, "The local server is busy; try again in a second.", "rate_limit_error",
                     "rate_limit_exceeded", {"Retry-After": "1", "x-request-id": "req_local_429"})
    if model == "local-broken":
        return error(500, "The local server broke.", "server_error", "internal_error")
    if model == "local-slow":
        await asyncio.sleep(2)
    if model == "local-echo":
        seen = {key: body[key] for key in ECHOED if key in body}
        seen["headers"] = {k: v for k, v in request.headers.items() if k.lower().startswith("x-")}
        return web.json_response(completion(body, {"content": json.dumps(seen, sort_keys=True)}))
    if not body.get("stream"):
        reply = tool_reply(body)
        if reply is None:
            text = json.dumps(OBJECT) if wants_json(body) else ANSWER
            reply = completion(body, {"content": text})
        return web.json_response(reply)
    text = json.dumps(OBJECT) if wants_json(body) else STREAMED
    resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await resp.prepare(request)
    try:
        await resp.write(event(body, {"role": "assistant", "content": ""}))
        for i, word in enumerate(text.split(" ")):
            await asyncio.sleep(0.02)
            await resp.write(event(body, {"content": word if i == 0 else " " + word}))
        await resp.write(event(body, {}, finish="stop"))
        if (body.get("stream_options") or {}).get("include_usage"):
            doc = json.loads(event(body, {})[6:])
            doc["choices"], doc["usage"] = [], usage(text)
            await resp.write(b"data: " + json.dumps(doc).encode() + b"\n\n")
        await resp.write(b"data: [DONE]\n\n")
        await resp.write_eof()
    except ConnectionResetError:
        pass  # the reader stopped early
    return resp


async def embeddings(request: web.Request) -> web.Response:
    body = await request.json()
    inputs = body.get("input") or []
    size = int(body.get("dimensions", 3))
    data = [{"object": "embedding", "index": i,
             "embedding": [round(0.1 * (i + 1) + 0.01 * k, 4) for k in range(size)]}
            for i, _ in enumerate(inputs)]
    tokens = sum(len(text.split()) for text in inputs)
    return web.json_response({"object": "list", "data": data, "model": body.get("model", ""),
                              "usage": {"prompt_tokens": tokens, "total_tokens": tokens}})


async def images(request: web.Request) -> web.Response:
    body = await request.json()
    data = [{"b64_json": PNG_B64, "revised_prompt": body.get("prompt")}
            for _ in range(int(body.get("n", 1)))]
    return web.json_response({"created": int(time.time()), "data": data})


async def speech(request: web.Request) -> web.Response:
    body = await request.json()
    return web.Response(body=b"ID3" + body.get("input", "").encode(), content_type="audio/mpeg")


async def transcriptions(request: web.Request) -> web.Response:
    await request.read()
    return web.json_response({"task": "transcribe", "language": "english", "duration": 2.5,
                              "text": TRANSCRIPT, "segments": []})


async def realtime(request: web.Request) -> web.WebSocketResponse:
    ws = web.WebSocketResponse()
    await ws.prepare(request)
    words = TRANSCRIPT.split(" ")
    heard: list[str] = []
    async for message in ws:
        if message.type != WSMsgType.TEXT:
            continue
        kind = json.loads(message.data).get("type")
        if kind == "input_audio_buffer.append":
            word = words[len(heard) % len(words)]
            heard.append(word)
            await ws.send_json({"type": "conversation.item.input_audio_transcription.delta",
                                "event_id": f"ev_{len(heard)}", "item_id": "item_1",
                                "content_index": 0, "delta": word + " "})
        elif kind == "input_audio_buffer.commit":
            await ws.send_json({"type": "conversation.item.input_audio_transcription.completed",
                                "event_id": "ev_done", "item_id": "item_1", "content_index": 0,
                                "transcript": " ".join(heard),
                                "usage": {"type": "duration", "seconds": 1.5}})
    return ws


async def models(request: web.Request) -> web.Response:
    data = [{"id": name, "object": "model", "created": 0, "owned_by": "local"}
            for name in ("local-model", "local-echo")]
    return web.json_response({"object": "list", "data": data})


class LocalServer:
    """Runs the server on its own event loop thread; `base_url` (with /v1) and `url` (without) are
    ready when the constructor returns. Use it as a context manager, or call close()."""

    def __init__(self):
        self.requests: collections.Counter[str] = collections.Counter()
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self._thread.start()
        ready.wait()
        self.url = f"http://127.0.0.1:{self._port}"
        self.base_url = self.url + "/v1"

    def __enter__(self) -> LocalServer:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _run(self, ready: threading.Event):
        asyncio.set_event_loop(self._loop)

        @web.middleware
        async def count(request: web.Request, handler):
            self.requests[request.path] += 1
            return await handler(request)

        app = web.Application(middlewares=[count])
        app.router.add_post("/{prefix:.*}chat/completions", chat)
        app.router.add_post("/{prefix:.*}embeddings", embeddings)
        app.router.add_post("/{prefix:.*}images/generations", images)
        app.router.add_post("/{prefix:.*}audio/speech", speech)
        app.router.add_post("/{prefix:.*}audio/transcriptions", transcriptions)
        app.router.add_get("/{prefix:.*}realtime", realtime)
        app.router.add_get("/{prefix:.*}models", models)
        self._runner = web.AppRunner(app, access_log=None)
        self._loop.run_until_complete(self._runner.setup())
        site = web.TCPSite(self._runner, "127.0.0.1", 0)
        self._loop.run_until_complete(site.start())
        self._port = self._runner.addresses[0][1]
        ready.set()
        self._loop.run_forever()

    def close(self):
        async def stop():
            await self._runner.cleanup()

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(5)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)
