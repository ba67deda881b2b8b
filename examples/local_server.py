"""A tiny OpenAI-compatible server with canned answers, so the quick start runs without an API key.

It serves POST .../chat/completions on 127.0.0.1 (an ephemeral port) from a background thread:
a plain answer, a streamed answer sent word by word as server-sent events, and a JSON object when
the request asks for JSON output. It knows nothing else.
"""

import asyncio
import json
import threading
import time

from aiohttp import web

ANSWER = "Hello! I am the canned answer of the local server."
STREAMED = "One, two, three, four, five, six, seven, eight, nine, ten: sent one word at a time."
OBJECT = {"city": "Lisbon", "country": "Portugal", "population_millions": 0.55}


def wants_json(body: dict) -> bool:
    kind = (body.get("response_format") or {}).get("type", "")
    return kind.startswith("json")


def completion(body: dict, text: str) -> dict:
    return {
        "id": "chatcmpl-local",
        "object": "chat.completion",
        "created": int(time.time()),
        "model": body.get("model", "local"),
        "choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 8, "completion_tokens": len(text.split()), "total_tokens": 8 + len(text.split())},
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


async def chat(request: web.Request) -> web.StreamResponse:
    body = await request.json()
    text = json.dumps(OBJECT) if wants_json(body) else STREAMED if body.get("stream") else ANSWER
    if not body.get("stream"):
        return web.json_response(completion(body, text))
    resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await resp.prepare(request)
    await resp.write(event(body, {"role": "assistant", "content": ""}))
    for i, word in enumerate(text.split(" ")):
        await asyncio.sleep(0.08)
        await resp.write(event(body, {"content": word if i == 0 else " " + word}))
    await resp.write(event(body, {}, finish="stop"))
    await resp.write(b"data: [DONE]\n\n")
    await resp.write_eof()
    return resp


class LocalServer:
    """Runs the server on its own event loop thread; `base_url` is ready when the constructor returns."""

    def __init__(self):
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self._thread.start()
        ready.wait()
        self.base_url = f"http://127.0.0.1:{self._port}/v1"

    def _run(self, ready: threading.Event):
        asyncio.set_event_loop(self._loop)
        app = web.Application()
        app.router.add_post("/{prefix:.*}chat/completions", chat)
        self._runner = web.AppRunner(app, access_log=None)
        self._loop.run_until_complete(self._runner.setup())
        site = web.TCPSite(self._runner, "127.0.0.1", 0)
        self._loop.run_until_complete(site.start())
        self._port = site._server.sockets[0].getsockname()[1]
        ready.set()
        self._loop.run_forever()

    def close(self):
        async def stop():
            await self._runner.cleanup()

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(5)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)
