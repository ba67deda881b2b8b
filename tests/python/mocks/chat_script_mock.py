"""A chat-completions server (xAI and Mistral speak this shape) whose answers the test scripts.

Started as a subprocess: it binds 127.0.0.1 on an ephemeral port, prints "PORT <n>" on its first
line and ends when its standard input closes. Every path ending in /chat/completions is served:
each request takes the next scripted answer (the last one stays) and is recorded.

  POST /__script    {"responses": [<answer>, ...]}
  GET  /__requests  [{"path", "headers": [[name, value], ...], "body": <parsed JSON>}, ...]
  POST /__reset

An answer is {"status": 200, "headers": [[name, value]], then one of "json" (a JSON value sent as
application/json), "body" (text sent as it is) or "events" (a list of data texts sent as
server-sent events, "data: <text>\\n\\n" each, content type text/event-stream)}.
"""

import json
import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))

from scripted_server import run  # noqa: E402

script: list = []
requests: list = []


async def control(request: web.Request) -> web.StreamResponse:
    global script
    if request.path == "/__script":
        script = list((await request.json())["responses"])
        return web.json_response({"ok": True})
    if request.path == "/__reset":
        script = []
        requests.clear()
        return web.json_response({"ok": True})
    return web.json_response(requests)


async def handle(request: web.Request) -> web.StreamResponse:
    if request.path.startswith("/__"):
        return await control(request)
    raw = await request.read()
    try:
        body = json.loads(raw)
    except ValueError:
        body = raw.decode("utf-8", errors="replace")
    requests.append(
        {"path": request.path, "headers": [[k, v] for k, v in request.headers.items()], "body": body}
    )
    if not request.path.endswith("/chat/completions") or not script:
        return web.Response(status=404, text="not scripted")
    answer = script[0] if len(script) == 1 else script.pop(0)
    status = answer.get("status", 200)
    headers = [tuple(h) for h in answer.get("headers", [])]
    if "events" in answer:
        resp = web.StreamResponse(status=status, headers=headers)
        if not any(k.lower() == "content-type" for k, _ in headers):
            resp.content_type = "text/event-stream"
        await resp.prepare(request)
        for data in answer["events"]:
            await resp.write(f"data: {data}\n\n".encode())
        await resp.write_eof()
        return resp
    if "json" in answer:
        resp = web.Response(status=status, text=json.dumps(answer["json"]), content_type="application/json")
    else:
        resp = web.Response(status=status, body=answer.get("body", "").encode())
    for name, value in headers:
        resp.headers[name] = value
    return resp


if __name__ == "__main__":
    run(handle)
