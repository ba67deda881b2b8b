"""A Tavily search server for tests, recording every request it receives.

Run as a subprocess (``python tavily_mock.py``): it binds 127.0.0.1 on an ephemeral port, prints
"PORT <n>" as its first line and serves until its standard input closes. From pytest, use the
``TavilyMock`` class below. The control endpoints are those of scripted_server.py:

  POST /__script   {"path": "/search", "responses": [<reply>, ...]}
  GET  /__requests [?path=/x]      the recorded requests, in order
  POST /__reset                    forgets scripts and requests

A reply is an object with status (200), headers ([[name, value], ...]) and one body: json (a JSON
value) or body (a text sent as it is).

Unscripted, POST /search answers as the service does: the query, no answer unless
"include_answer" asks for one, one hit per result up to "max_results" (default 5, at most 3 here),
each with "raw_content" only when "include_raw_content" is true; a request without a bearer key is
refused with 401 and {"detail": {"error": ...}}.
"""

from __future__ import annotations

import sys
from pathlib import Path

from aiohttp import web

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scripted_server import MockProcess, ScriptBook, run, scripted_handler  # noqa: E402

book = ScriptBook()


def search_reply(body: dict) -> dict:
    query = body.get("query", "")
    count = min(int(body.get("max_results") or 5), 3)
    results = []
    for i in range(count):
        hit = {"title": f"{query} {i}", "url": f"https://example.com/{i}",
               "content": f"about {query}", "score": round(0.9 - i / 10, 2)}
        if body.get("include_raw_content"):
            hit["raw_content"] = f"raw {query} {i}"
        results.append(hit)
    return {"query": query, "follow_up_questions": None,
            "answer": f"answer to {query}" if body.get("include_answer") else None,
            "images": [], "results": results, "response_time": 0.12}


def default_reply(request: web.Request, body) -> dict | None:
    if request.method != "POST" or request.path != "/search":
        return None
    auth = request.headers.get("Authorization", "")
    if not auth.startswith("Bearer ") or not auth[len("Bearer "):].strip():
        return {"status": 401, "json": {"detail": {"error": "Unauthorized: missing or invalid API key."}}}
    return {"json": search_reply(body if isinstance(body, dict) else {})}


handle = scripted_handler(book, default_reply)


class TavilyMock(MockProcess):
    """The server as a subprocess: ``with TavilyMock() as mock: mock.url``."""

    script_path = Path(__file__).resolve()


if __name__ == "__main__":
    run(handle)
