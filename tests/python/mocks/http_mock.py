"""A scriptable HTTP(S) server that records every request it receives (the transport tests).

Started as a subprocess on the core of scripted_server.py (its control endpoints and start-up).
An unscripted path answers 404. A response is an object with:

  status (200), headers ([[name, value], ...]), body (text) or body_b64, repeat (body repeated n
  times), delay_ms (before the head), chunks ([{"data": text, "delay_ms": n}, ...], streamed after
  the head), drop_after_head / drop_mid_body (close the connection), close (read the request and
  close the connection without answering, as a server does that drops a kept-alive connection),
  redirect (a Location value that makes a 302 unless a status is given).

Options: --tls CERT KEY serves HTTPS with that certificate.
"""

import asyncio
import base64
import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import ScriptBook, scripted_handler, serve, tls_context  # noqa: E402

book = ScriptBook()


def response_body(answer: dict) -> bytes:
    if "body_b64" in answer:
        body = base64.b64decode(answer["body_b64"])
    else:
        body = answer.get("body", "").encode("utf-8")
    return body * int(answer.get("repeat", 1))


async def answer_with(request: web.Request, answer: dict) -> web.StreamResponse:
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


handle = scripted_handler(book, lambda request, body: None, stream_keys=None, send=answer_with)


async def main() -> None:
    await serve(handle, ssl_context=tls_context())


if __name__ == "__main__":
    asyncio.run(main())
