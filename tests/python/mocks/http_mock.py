"""A scriptable HTTP(S) server that records every request it receives.

Started as a subprocess by the transport tests: it binds 127.0.0.1 on an ephemeral port and prints
"PORT <n>" on its first line of output. Tests script the answers per path and read back what
arrived through three control endpoints:

  POST /__script   {"path": "/x", "responses": [<response>, ...]}  replaces the queue of /x
  GET  /__requests [?path=/x]                                       the recorded requests, in order
  POST /__reset                                                     forgets scripts and requests

Each request to a scripted path takes the next response of its queue; the last one stays and
answers every later request. An unscripted path answers 404. A response is an object with:

  status (200), headers ([[name, value], ...]), body (text) or body_b64, repeat (body repeated n
  times), delay_ms (before the head), chunks ([{"data": text, "delay_ms": n}, ...], streamed after
  the head), drop_after_head / drop_mid_body (close the connection), redirect (a Location value
  that makes a 302 unless a status is given).

Options: --tls CERT KEY serves HTTPS with that certificate.
"""

import argparse
import asyncio
import base64
import logging
import ssl
import sys

from aiohttp import web

scripts: dict[str, list] = {}
requests: list[dict] = []


def response_body(answer: dict) -> bytes:
    if "body_b64" in answer:
        body = base64.b64decode(answer["body_b64"])
    else:
        body = answer.get("body", "").encode("utf-8")
    return body * int(answer.get("repeat", 1))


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
    requests.append(
        {
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "url": str(request.url),
            "headers": [[k, v] for k, v in request.headers.items()],
            "body": raw.decode("utf-8", errors="replace"),
            "body_b64": base64.b64encode(raw).decode("ascii"),
        }
    )
    queue = scripts.get(request.path)
    if not queue:
        return web.Response(status=404, text="no script for " + request.path)
    answer = queue[0] if len(queue) == 1 else queue.pop(0)

    if answer.get("delay_ms"):
        await asyncio.sleep(answer["delay_ms"] / 1000)

    status = answer.get("status", 302 if "redirect" in answer else 200)
    headers = [tuple(h) for h in answer.get("headers", [])]
    if "redirect" in answer:
        headers.append(("Location", answer["redirect"]))

    if answer.get("drop_after_head"):
        resp = web.StreamResponse(status=status, headers=headers)
        resp.content_length = 1000
        await resp.prepare(request)
        await resp.write(b"")
        request.transport.abort()
        return resp

    if "chunks" in answer or answer.get("drop_mid_body"):
        resp = web.StreamResponse(status=status, headers=headers)
        body = response_body(answer)
        if answer.get("drop_mid_body"):
            resp.content_length = len(body) + 1000
        await resp.prepare(request)
        if body:
            await resp.write(body)
        for chunk in answer.get("chunks", []):
            if chunk.get("delay_ms"):
                await asyncio.sleep(chunk["delay_ms"] / 1000)
            data = base64.b64decode(chunk["b64"]) if "b64" in chunk else chunk["data"].encode()
            await resp.write(data)
        if answer.get("drop_mid_body"):
            await asyncio.sleep(0.05)
            request.transport.abort()
            return resp
        await resp.write_eof()
        return resp

    resp = web.Response(status=status, body=response_body(answer))
    for name, value in headers:
        resp.headers.add(name, value)
    return resp


async def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    # Dropped connections are part of the script; aiohttp's complaints about them are noise.
    logging.getLogger("aiohttp.server").setLevel(logging.CRITICAL)

    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", handle)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls[0], args.tls[1])
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Ends when the test closes our standard input (or kills us).
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    await reader.read()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
