"""`timeout.total_ms` bounds the whole call on every road a retry takes: the transport's retries of
an error status or a failed connection, the retries of an error reported inside a successful
answer (a whole body, a stream's first event, a JSON answer to a stream call) and a video's
requests and polls. Each pause and each new send count against the one deadline, and a call that
meets it fails with APITimeoutError.

Every answer of the mock takes ANSWER_MS, so the attempts a call may make take longer than its
limit together: a call that gave each send a fresh limit, or paused past the deadline, would end
well after it."""

import json
import time

import pytest
from anthropic.types import ErrorResponse

import qelvo
from mocks.anthropic_mock import AnthropicMock, error_body
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock, chat_error
from mocks.scripted_server import mock_fixture

chat_mock = mock_fixture(OpenAIMock, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")

LIMIT_MS = 1000
ANSWER_MS = 600
# The most a call may take, as a share of its limit: room for a loaded machine, and still below
# the 1.8 that three answers alone take.
RATIO = 1.6

CHAT = "/v1/chat/completions"
VEO = "veo-3.0-generate-001"
OPERATION = f"models/{VEO}/operations/op-1"
VIDEO_START = f"/v1beta/models/{VEO}:predictLongRunning"
VIDEO_POLL = f"/v1beta/{OPERATION}"


def anthropic_error(message, type_):
    doc = error_body(message, type_)
    ErrorResponse.model_validate(doc)
    return doc


def google_error(code, message, status):
    return {"error": {"code": code, "message": message, "status": status}}


def slow(reply):
    return dict(reply, delay_ms=ANSWER_MS)


def chat_call(form):
    def call(server, retries):
        model = qelvo.openai("sk", "m", server.url + "/v1")
        opts = json.dumps({"max_retries": retries, "timeout": {"total_ms": LIMIT_MS}})
        if form == "whole":
            return model.generate_text('"hi"', opts)
        return model.consume_stream_text('"hi"', opts)
    return call


def anthropic_call(server, retries):
    model = qelvo.anthropic("k", "claude-sonnet-4-5", server.url + "/v1/")
    opts = json.dumps({"max_retries": retries, "timeout": {"total_ms": LIMIT_MS}})
    return model.generate_text('"hi"', opts)


def gemini_stream_call(server, retries):
    model = qelvo.google("k", "gemini-2.5-flash", server.url + "/v1beta/")
    opts = json.dumps({"max_retries": retries, "timeout": {"total_ms": LIMIT_MS}})
    return model.consume_stream_text('"hi"', opts)


def video_call(server, _retries):
    model = qelvo.google_video("g-key", VEO, server.url + "/v1beta/")
    return model.generate(json.dumps({"n": 1, "provider_options": {},
                                      "timeout": {"total_ms": LIMIT_MS}}))


BUSY = chat_error("The server is busy", "server_error")

# path: (mock fixture, call, {path on the mock: its replies})
PATHS = {
    "status-529": ("chat_mock", chat_call("whole"),
                   {CHAT: [{"status": 529, "json": chat_error("Overloaded", "overloaded")}]}),
    "status-429-retry-after": ("chat_mock", chat_call("whole"), {CHAT: [{
        "status": 429, "headers": [["retry-after", "30"]],
        "json": chat_error("Slow down", "requests", "rate_limit_exceeded")}]}),
    "connection-failure": ("chat_mock", chat_call("whole"), {CHAT: [{"close": True}]}),
    "stream-status-503": ("chat_mock", chat_call("stream"), {CHAT: [{"status": 503, "json": BUSY}]}),
    "error-in-200-body": ("chat_mock", chat_call("whole"), {CHAT: [{"json": BUSY}]}),
    "anthropic-error-in-200-body": ("anthropic_mock", anthropic_call, {"/v1/messages": [
        {"json": anthropic_error("Overloaded", "overloaded_error")}]}),
    "stream-first-event-error": ("chat_mock", chat_call("stream"), {CHAT: [{"sse": [BUSY]}]}),
    "json-answer-to-stream": ("chat_mock", chat_call("stream"), {CHAT: [{"json": BUSY}]}),
    "gemini-stream-first-event-error": (
        "google_mock", gemini_stream_call,
        {"/v1beta/models/gemini-2.5-flash:streamGenerateContent": [
            {"sse": [google_error(503, "busy", "UNAVAILABLE")]}]}),
    "video-start-503": ("google_mock", video_call, {VIDEO_START: [
        {"status": 503, "json": google_error(503, "busy", "UNAVAILABLE")}]}),
    "video-poll-503": ("google_mock", video_call, {
        VIDEO_START: [{"json": {"name": OPERATION}}],
        VIDEO_POLL: [{"status": 503, "json": google_error(503, "busy", "UNAVAILABLE")}]}),
}

# A video call takes the provider's own retry settings, not the call's.
CASES = [(path, retries) for path in PATHS for retries in ((2,) if "video" in path else (2, 3))]


@pytest.mark.parametrize("path, retries", CASES, ids=[f"{p}-retries{r}" for p, r in CASES])
def test_the_limit_bounds_every_retry(request, path, retries):
    fixture, call, scripts = PATHS[path]
    server = request.getfixturevalue(fixture)
    server.reset()
    for target, replies in scripts.items():
        server.script(target, *[slow(r) for r in replies])
    began = time.monotonic()
    with pytest.raises(qelvo.QelvoError) as caught:
        call(server, retries)
    ratio = (time.monotonic() - began) / (LIMIT_MS / 1000)
    assert type(caught.value) is qelvo.APITimeoutError, repr(caught.value)
    assert "total timeout" in str(caught.value)
    assert ratio <= RATIO, f"{ratio:.2f} times the limit"


@pytest.mark.parametrize("form", ["whole", "stream"])
def test_a_retry_that_fits_in_the_limit_is_made(chat_mock, form):
    chat_mock.reset()
    ok = ({"json": {"id": "c-1", "object": "chat.completion", "created": 1714564800, "model": "m",
                    "choices": [{"index": 0, "finish_reason": "stop",
                                 "message": {"role": "assistant", "content": "fine"}}]}}
          if form == "whole" else
          {"sse": [{"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800,
                    "model": "m", "choices": [{"index": 0, "finish_reason": "stop",
                                               "delta": {"content": "fine"}}]}]})
    chat_mock.script(CHAT, {"json": BUSY} if form == "whole" else {"sse": [BUSY]}, ok)
    model = qelvo.openai("sk", "m", chat_mock.url + "/v1")
    # The longest first pause is 2 s: far within the limit.
    opts = json.dumps({"max_retries": 1, "timeout": {"total_ms": 30000}})
    if form == "whole":
        assert json.loads(model.generate_text('"hi"', opts))["text"] == "fine"
    else:
        assert json.loads(model.consume_stream_text('"hi"', opts))["text"] == "fine"
    assert len(chat_mock.requests(CHAT)) == 2
