"""A tiny OpenAI-compatible server with canned answers, so the examples run without an API key.

It needs nothing beyond the Python standard library. It listens on 127.0.0.1 (an ephemeral port)
from background threads and speaks just enough of the OpenAI API for the examples:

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
  local-stall       streams three words, then waits two seconds before the rest
  local-overloaded  refuses with 429, a Retry-After of one second and a request id
  local-broken      fails with 500

The server also acts as a plain HTTP forward proxy for any host: a request whose target is an
absolute URL is answered as if it had been sent here directly, so the proxy example needs no
second process. Every request is counted in `requests` (path to count).
"""

from __future__ import annotations

import base64
import collections
import hashlib
import http.server
import json
import socket
import struct
import threading
import time
import urllib.parse
from typing import Any, Callable, Dict, Optional, cast

ANSWER = "Hello! I am the canned answer of the local server."
STREAMED = "One, two, three, four, five, six, seven, eight, nine, ten: sent one word at a time."
OBJECT = {"city": "Lisbon", "country": "Portugal", "population_millions": 0.55}
TRANSCRIPT = "The quick brown fox jumps over the lazy dog."
PNG_B64 = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5E"
           "rkJggg==")
# The body members local-echo reports, when present.
ECHOED = ("model", "max_tokens", "max_completion_tokens", "temperature", "top_p", "seed", "stop",
          "user", "response_format", "tool_choice")
# The WebSocket handshake's fixed key suffix (RFC 6455).
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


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


def chunk(body: dict, delta: dict, finish: Optional[str] = None) -> dict:
    return {
        "id": "chatcmpl-local",
        "object": "chat.completion.chunk",
        "created": int(time.time()),
        "model": body.get("model", "local"),
        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}],
    }


def event(doc: dict) -> bytes:
    return b"data: " + json.dumps(doc).encode() + b"\n\n"


def error(message: str, kind: str, code: str) -> dict:
    return {"error": {"message": message, "type": kind, "code": code, "param": None}}


def tool_reply(body: dict) -> Optional[dict]:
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


class Handler(http.server.BaseHTTPRequestHandler):
    """One connection; HTTP/1.1, so a client keeps it for its next request."""

    protocol_version = "HTTP/1.1"

    def owner(self) -> Server:
        return cast(Server, self.server)

    # ------------------------------------------------------------ plumbing

    def setup(self) -> None:
        super().setup()
        self.owner().track(self.connection, True)

    def finish(self) -> None:
        self.owner().track(self.connection, False)
        try:
            super().finish()
        except OSError:
            pass  # the client is gone

    def log_message(self, format: str, *args: Any) -> None:
        pass  # quiet, as a canned server should be

    def route(self) -> str:
        # A proxied request names the whole URL; it is answered as one sent here directly.
        return urllib.parse.urlsplit(self.path).path

    def read_body(self) -> bytes:
        if "chunked" not in (self.headers.get("Transfer-Encoding") or "").lower():
            return self.rfile.read(int(self.headers.get("Content-Length") or 0))
        body = b""
        while size := int(self.rfile.readline().split(b";")[0], 16):
            body += self.rfile.read(size)
            self.rfile.readline()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass  # trailers
        return body

    def reply(self, status: int, payload: bytes, content_type: str,
              headers: Optional[Dict[str, str]] = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(payload)

    def reply_json(self, doc: dict, status: int = 200,
                   headers: Optional[Dict[str, str]] = None) -> None:
        self.reply(status, json.dumps(doc).encode(), "application/json", headers)

    def dispatch(self, routes: Dict[str, Callable[[], None]]) -> None:
        path = self.route()
        self.owner().requests[path] += 1
        for suffix, handle in routes.items():
            if path.endswith(suffix):
                try:
                    handle()
                except (ConnectionError, socket.timeout):
                    self.close_connection = True  # the client stopped reading
                return
        self.reply_json(error(f"no such path: {path}", "invalid_request_error", "not_found"),
                        status=404)

    def do_POST(self) -> None:
        self.dispatch({"chat/completions": self.chat, "embeddings": self.embeddings,
                       "images/generations": self.images, "audio/speech": self.speech,
                       "audio/transcriptions": self.transcriptions})

    def do_GET(self) -> None:
        self.dispatch({"realtime": self.realtime, "models": self.models})

    # ------------------------------------------------------------ the API

    def chat(self) -> None:
        body = json.loads(self.read_body())
        model = body.get("model", "")
        if model == "local-overloaded":
            self.reply_json(error("The local server is busy; try again in a second.",
                                  "rate_limit_error", "rate_limit_exceeded"), status=429,
                            headers={"Retry-After": "1", "x-request-id": "req_local_429"})
            return
        if model == "local-broken":
            self.reply_json(error("The local server broke.", "server_error", "internal_error"),
                            status=500)
            return
        if model == "local-slow":
            time.sleep(2)
        if model == "local-echo":
            seen = {key: body[key] for key in ECHOED if key in body}
            seen["headers"] = {k: v for k, v in self.headers.items()
                               if k.lower().startswith("x-")}
            self.reply_json(completion(body, {"content": json.dumps(seen, sort_keys=True)}))
            return
        if not body.get("stream"):
            reply = tool_reply(body)
            if reply is None:
                text = json.dumps(OBJECT) if wants_json(body) else ANSWER
                reply = completion(body, {"content": text})
            self.reply_json(reply)
            return
        text = json.dumps(OBJECT) if wants_json(body) else STREAMED
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.send_chunk(event(chunk(body, {"role": "assistant", "content": ""})))
        for i, word in enumerate(text.split(" ")):
            time.sleep(2 if model == "local-stall" and i == 3 else 0.02)
            self.send_chunk(event(chunk(body, {"content": word if i == 0 else " " + word})))
        self.send_chunk(event(chunk(body, {}, finish="stop")))
        if (body.get("stream_options") or {}).get("include_usage"):
            last = chunk(body, {})
            last["choices"], last["usage"] = [], usage(text)
            self.send_chunk(event(last))
        self.send_chunk(b"data: [DONE]\n\n")
        self.send_chunk(b"")  # the end of the chunked body

    def send_chunk(self, data: bytes) -> None:
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def embeddings(self) -> None:
        body = json.loads(self.read_body())
        inputs = body.get("input") or []
        size = int(body.get("dimensions", 3))
        data = [{"object": "embedding", "index": i,
                 "embedding": [round(0.1 * (i + 1) + 0.01 * k, 4) for k in range(size)]}
                for i, _ in enumerate(inputs)]
        tokens = sum(len(text.split()) for text in inputs)
        self.reply_json({"object": "list", "data": data, "model": body.get("model", ""),
                         "usage": {"prompt_tokens": tokens, "total_tokens": tokens}})

    def images(self) -> None:
        body = json.loads(self.read_body())
        data = [{"b64_json": PNG_B64, "revised_prompt": body.get("prompt")}
                for _ in range(int(body.get("n", 1)))]
        self.reply_json({"created": int(time.time()), "data": data})

    def speech(self) -> None:
        body = json.loads(self.read_body())
        self.reply(200, b"ID3" + body.get("input", "").encode(), "audio/mpeg")

    def transcriptions(self) -> None:
        self.read_body()
        self.reply_json({"task": "transcribe", "language": "english", "duration": 2.5,
                         "text": TRANSCRIPT, "segments": []})

    def models(self) -> None:
        data = [{"id": name, "object": "model", "created": 0, "owned_by": "local"}
                for name in ("local-model", "local-echo")]
        self.reply_json({"object": "list", "data": data})

    # ------------------------------------------------------------ the WebSocket

    def realtime(self) -> None:
        key = self.headers.get("Sec-WebSocket-Key")
        if (self.headers.get("Upgrade") or "").lower() != "websocket" or not key:
            self.reply_json(error("a WebSocket upgrade is expected", "invalid_request_error",
                                  "not_websocket"), status=400)
            return
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True  # the socket is the WebSocket's from here on
        words = TRANSCRIPT.split(" ")
        heard: list[str] = []
        while (message := self.ws_receive()) is not None:
            kind = json.loads(message).get("type")
            if kind == "input_audio_buffer.append":
                word = words[len(heard) % len(words)]
                heard.append(word)
                self.ws_send({"type": "conversation.item.input_audio_transcription.delta",
                              "event_id": f"ev_{len(heard)}", "item_id": "item_1",
                              "content_index": 0, "delta": word + " "})
            elif kind == "input_audio_buffer.commit":
                self.ws_send({"type": "conversation.item.input_audio_transcription.completed",
                              "event_id": "ev_done", "item_id": "item_1", "content_index": 0,
                              "transcript": " ".join(heard),
                              "usage": {"type": "duration", "seconds": 1.5}})

    def ws_frame(self, opcode: int, payload: bytes) -> None:
        """One unmasked, unfragmented frame, as a server sends them."""
        size = len(payload)
        if size < 126:
            head = struct.pack("!BB", 0x80 | opcode, size)
        elif size < 1 << 16:
            head = struct.pack("!BBH", 0x80 | opcode, 126, size)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 127, size)
        self.wfile.write(head + payload)
        self.wfile.flush()

    def ws_send(self, doc: dict) -> None:
        self.ws_frame(0x1, json.dumps(doc).encode())

    def ws_receive(self) -> Optional[str]:
        """The next text message, answering pings on the way; None once the client closes."""
        message = b""
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                return None
            fin, opcode, size = head[0] & 0x80, head[0] & 0x0F, head[1] & 0x7F
            if size == 126:
                size = struct.unpack("!H", self.rfile.read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self.rfile.read(8))[0]
            mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
            data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(size)))
            if opcode == 0x8:  # close: answer it, and the session is over
                self.ws_frame(0x8, data[:2])
                return None
            if opcode == 0x9:
                self.ws_frame(0xA, data)
                continue
            if opcode in (0x0, 0x1, 0x2):  # a (continued) data frame
                message += data
                if fin:
                    if opcode == 0x2 and not message:
                        continue
                    return message.decode("utf-8", errors="replace")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True  # a reply still being sent never holds up the end of the process
    # The standard library's queue of 5 unaccepted connections fills as soon as a few clients
    # (forked workers, a thread pool) connect at once; a full queue drops their handshakes, and
    # each then waits a second for the kernel's retry.
    request_queue_size = 1024

    def __init__(self) -> None:
        super().__init__(("127.0.0.1", 0), Handler)
        self.requests: collections.Counter[str] = collections.Counter()
        self._open: set[socket.socket] = set()
        self._lock = threading.Lock()

    def track(self, connection: socket.socket, is_open: bool) -> None:
        with self._lock:
            if is_open:
                self._open.add(connection)
            else:
                self._open.discard(connection)

    def handle_error(self, request: Any, client_address: Any) -> None:
        pass  # a client that went away mid-reply is no failure of the server

    def close_connections(self) -> None:
        """Ends the connections clients keep open, so that nothing is answered after close()."""
        with self._lock:
            connections = list(self._open)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class LocalServer:
    """Runs the server on background threads; `base_url` (with /v1) and `url` (without) are ready
    when the constructor returns. Use it as a context manager, or call close()."""

    def __init__(self) -> None:
        self._server = Server()
        self.requests = self._server.requests
        port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        self.url = f"http://127.0.0.1:{port}"
        self.base_url = self.url + "/v1"

    def __enter__(self) -> LocalServer:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._server.close_connections()
        self._thread.join(5)
