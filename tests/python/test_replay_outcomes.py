"""A recorded call of every provider replays as the live call ended. One table over the providers
(OpenAI, Azure, a registry row, xAI, Mistral, Anthropic direct and on AWS, Bedrock, the Gemini API,
Vertex AI, Cohere) and the ways a call ends: a whole answer, a stream, a stream in which the
provider reported an error part way, an error status (to a generate and to a stream call), and an
error reported inside a 200 answer (a whole body, a stream's first event, the JSON answer to a
stream call). Each cell is called live against the provider's mock with a recorder on, and its
recording replayed by mock_replay with the same call: the replay gives the same result, the same
parts, or the same exception, of the same class with every field alike (the recorded body of an
answer read as an error is masked, and so is the one the live error holds). A stream's recording
read whole gives what consume_stream_text gave.

Then two bodies that do not hold what the call got: one the recorder cut ends as cut, and one of
another protocol replays as the live call read it."""

import json

import pytest
from openai.types import ErrorObject

import qelvo
from mocks.bedrock_mock import text_events as bedrock_text_events
from mocks.cohere_mock import CohereMock
from mocks.openai_mock import chat_error
from mocks.scripted_server import mock_fixture
from test_errors_in_2xx import (ENDPOINTS, AnthropicMock, BedrockMock, GoogleMock, OpenAIMock,
                                anthropic_error, compact, google_error, path_at, reply_at)

chat_mock = mock_fixture(OpenAIMock, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

PROMPT = '"Tell me."'
NO_RETRY = '{"max_retries": 0}'
# The provider's words quote a URL with its credentials: the recording keeps them masked.
SAID = "could not fetch https://alice:Zq2xxSECRETWq@files.example.com/r.pdf?token=Zq2xxSECRETWq"
# A report inside a 200 answer, as every provider reads it.
REPORT = {"error": {"message": SAID, "code": 429}}

CHAT = ("openai", "azure", "registry", "xai")


def provider_error(name):
    """The body of an error status as the provider sends it, and the headers beside it."""
    if name in CHAT:
        doc = chat_error(SAID, "requests", "rate_limit_exceeded")
        ErrorObject.model_validate(doc["error"])
        return 429, doc, [["x-request-id", "req-7"], ["retry-after", "2"]]
    if name == "mistral":
        return 400, {"object": "error", "message": SAID, "type": "invalid_request_error",
                     "param": None, "code": "3051"}, []
    if name.startswith("anthropic"):
        return 529, anthropic_error(SAID, "overloaded_error"), [["request-id", "req_011"]]
    if name in ("gemini", "vertex"):
        return 429, google_error(429, SAID, "RESOURCE_EXHAUSTED"), []
    if name == "cohere":
        return 400, {"message": SAID}, []
    amazon_type = "ValidationException:http://internal.amazon.com/coral/com.amazon.bedrock/"
    return 400, {"message": SAID}, [["x-amzn-ErrorType", amazon_type],
                                    ["x-amzn-RequestId", "6c1f6d2e-0b6e-4d1a-9d55-1f7b1b5e2a10"]]


def status_error(name, endpoint):
    status, doc, headers = provider_error(name)
    return {"status": status, "json": doc, "headers": headers}


BEDROCK_EXCEPTION = {"exception": "throttlingException", "payload": {"message": SAID}}


def failing_stream(name, endpoint):
    """The text begun, then the provider's report of a failure, in its own stream form."""
    if name == "bedrock":
        return {"events": bedrock_text_events("One")[:2] + [BEDROCK_EXCEPTION]}
    if name == "cohere":
        end = {"type": "message-end", "delta": {"finish_reason": "ERROR", "error": SAID}}
        return {"sse_raw": endpoint.raw_events(endpoint.text_events + [compact(end)])}
    if name.startswith("anthropic"):
        report = anthropic_error(SAID, "overloaded_error")
    elif name in ("gemini", "vertex"):
        report = google_error(503, SAID, "UNAVAILABLE")
    else:
        report = chat_error(SAID, "server_error")
    return reply_at(endpoint, "later-event", compact(report))


def first_event(name, endpoint):
    if name == "bedrock":
        return {"events": [BEDROCK_EXCEPTION]}
    return reply_at(endpoint, "first-event", compact(REPORT))


# form: (the call, the answer of each provider's mock)
FORMS = {
    "generate": ("generate", lambda name, e: e.ok_whole),
    "stream": ("stream", lambda name, e: e.ok_stream),
    "stream failed part way": ("stream", failing_stream),
    "error status": ("generate", status_error),
    "error status to a stream": ("stream", status_error),
    "error in a 200": ("generate", lambda name, e: reply_at(e, "whole", compact(REPORT))),
    "error as the first event": ("stream", first_event),
    "JSON error to a stream": ("stream", lambda name, e: reply_at(e, "json-to-stream",
                                                                 compact(REPORT))),
}
SUCCEEDING = ("generate", "stream")


def without_exchange_heads(result):
    # A replay sends no request and gets no response head: all it reads comes from the recording.
    for key in ("request_body", "response_headers"):
        result.get("raw", {}).pop(key, None)
    return result


def made_here(doc):
    # The OpenAI-shaped calls name each answer with an id and time of their own.
    return {key: value for key, value in doc.items() if key not in ("id", "created")}


def outcome(model, call):
    """What the call gave: its result, its parts, or the class and value of its exception."""
    try:
        if call == "stream":
            return [json.loads(p) for p in model.stream_text(PROMPT, NO_RETRY)]
        if call == "openai stream":
            return [made_here(json.loads(p)) for p in model.stream_text_as_openai(PROMPT, NO_RETRY)]
        if call == "openai":
            return made_here(json.loads(model.generate_text_as_openai(PROMPT, NO_RETRY)))
        read = model.generate_text if call == "generate" else model.consume_stream_text
        return without_exchange_heads(json.loads(read(PROMPT, NO_RETRY)))
    except qelvo.QelvoError as raised:
        return {type(raised).__name__: json.loads(raised.error_value)}


def recorded(request, name, reply, calls):
    """What each of `calls` gave live against `name`'s mock answering with `reply`, and the
    recording of the first."""
    endpoint = ENDPOINTS[name]
    server = request.getfixturevalue(endpoint.fixture)
    server.reset()
    server.script(path_at(endpoint, "whole" if calls[0] == "generate" else "stream"), reply)
    model = endpoint.make(server)
    qelvo.init_recording_ring(4)
    try:
        live = [outcome(model, call) for call in calls]
        records = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    return live, records[0]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", ENDPOINTS)
def test_a_recorded_call_replays_as_the_live_call_ended(request, name, form):
    call, answer = FORMS[form]
    calls = [call] if call == "generate" else [call, "consume"]
    live, record = recorded(request, name, answer(name, ENDPOINTS[name]), calls)
    assert record["outcome"]["status"] == ("success" if form in SUCCEEDING else "error"), live
    replay = qelvo.mock_replay(json.dumps(record))
    assert outcome(replay, call) == live[0]
    if call == "stream":
        # Read whole, as consume_stream_text read the live stream.
        whole, consumed = outcome(replay, "generate"), live[1]
        assert {key: whole.get(key) for key in consumed} == consumed


@pytest.mark.parametrize("name", ENDPOINTS)
def test_a_stream_the_recorder_cut_replays_as_cut(request, name):
    _, record = recorded(request, name, ENDPOINTS[name].ok_stream, ["stream"])
    response = record["exchanges"][-1]["response"]
    response["body"] = response["body"][: len(response["body"]) // 2] + "\u2026(truncated)"
    response["body_truncated"] = True
    replay = qelvo.mock_replay(json.dumps(record))
    parts = [json.loads(p) for p in replay.stream_text(PROMPT)]
    assert not any("Finish" in p for p in parts)
    [(_, message)] = parts[-1]["Error"]["error"].items()
    assert "the recording was truncated" in message
    with pytest.raises(qelvo.InvalidArgumentError, match="the recording was truncated"):
        replay.generate_text(PROMPT)


# Providers read by their own readers whose streams pass over a frame they do not know (the
# others fail on it, live and replayed alike).
PASSING_OVER = ["anthropic", "anthropic-aws"]
CHAT_STREAM = "data: " + json.dumps({"id": "c", "object": "chat.completion.chunk", "choices": [
    {"index": 0, "delta": {"content": "Hi"}, "finish_reason": "stop"}]}) + "\n\ndata: [DONE]\n\n"


@pytest.mark.parametrize("name", PASSING_OVER)
def test_a_body_with_no_stream_of_the_provider_replays_as_it_went_live(request, name):
    live, record = recorded(request, name, {"sse_raw": CHAT_STREAM}, ["stream", "consume"])
    assert "Error" in live[0][-2], live
    replay = qelvo.mock_replay(json.dumps(record))
    assert outcome(replay, "stream") == live[0]
    assert outcome(replay, "generate") == live[1]


def test_a_bedrock_body_with_no_message_is_refused_by_name(request):
    # A generate call's recording holds no stream to read as one.
    _, record = recorded(request, "bedrock", ENDPOINTS["bedrock"].ok_stream, ["stream"])
    response = record["exchanges"][-1]["response"]
    response["body"], response["stream_chunks"] = CHAT_STREAM, None
    replay = qelvo.mock_replay(json.dumps(record))
    with pytest.raises(qelvo.UnsupportedFunctionalityError,
                       match='response holds no stream of the provider "amazon-bedrock"'):
        list(replay.stream_text(PROMPT))


def chat_chunk(delta, **members):
    return {"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800, "model": "m",
            "choices": [{"index": 0, "delta": delta, "finish_reason": None}], **members}


def chat_stream_of(*chunks):
    return {"sse_raw": "".join(f"data: {compact(c)}\n\n" for c in chunks) + "data: [DONE]\n\n"}


FRACTIONAL = {"prompt_tokens": 1.5, "completion_tokens": 1, "total_tokens": 2}
# 200 answers of a chat-completions service that the live reader refuses, each to every call that
# reads it: a reply (to a generate call, a stream call, and the OpenAI-shaped ones), a stream (to a
# stream call, read whole as consume_stream_text reads it, and the OpenAI-shaped stream). A replay of a hand-made body with these shapes reads what it
# holds; one of a call that failed fails as the call did.
WHOLE_CALLS = ("generate", "stream", "openai", "openai stream")
STREAM_CALLS = ("stream", "openai stream")
REFUSED = {
    "reply without a role": ({"json": {"choices": [{"message": {"content": "hi"}}]}}, WHOLE_CALLS),
    "reply with a null message": ({"json": {"id": "r", "choices": [
        {"index": 0, "message": None, "finish_reason": "stop"}]}}, WHOLE_CALLS),
    "reply with a fractional count": ({"json": {"id": "r", "choices": [
        {"index": 0, "message": {"role": "assistant", "content": "hi"}, "finish_reason": "stop"}],
        "usage": FRACTIONAL}}, WHOLE_CALLS),
    "chunk with a null delta": (chat_stream_of(chat_chunk({"content": "hi"}), {
        "id": "c-1", "choices": [{"index": 0, "delta": None}]},
        chat_chunk({"content": "never read"})), STREAM_CALLS),
    "chunk with a fractional count": (chat_stream_of(chat_chunk({"content": "hi"}), dict(
        chat_chunk({}), choices=[], usage=FRACTIONAL)), STREAM_CALLS),
}
REFUSED_CELLS = [(name, case, call) for name in CHAT + ("mistral",) for case in REFUSED
                 for call in REFUSED[case][1]]


@pytest.mark.parametrize("name,case,call", REFUSED_CELLS)
def test_a_200_the_live_reader_refused_replays_as_that_failure(request, name, case, call):
    reply, _ = REFUSED[case]
    endpoint = ENDPOINTS[name]
    if call in STREAM_CALLS:
        # Recorded by the stream call; replayed by it and read whole.
        calls = [call, "consume"] if call == "stream" else [call]
        path = endpoint.stream
    else:
        calls, path = [call], endpoint.stream if "stream" in call else endpoint.whole
    server = request.getfixturevalue(endpoint.fixture)
    server.reset()
    server.script(path, reply)
    model = endpoint.make(server)
    qelvo.init_recording_ring(4)
    try:
        live = [outcome(model, c) for c in calls]
        record = json.loads(qelvo.recording_read())["records"][0]
    finally:
        qelvo.recording_stop()
    assert record["outcome"]["status"] == "error", live
    replay = qelvo.mock_replay(json.dumps(record))
    assert outcome(replay, call) == live[0]
    if len(calls) == 2:
        assert outcome(replay, "generate") == live[1]


@pytest.mark.parametrize("call", ["generate", "stream", "openai"])
@pytest.mark.parametrize("name", ENDPOINTS)
def test_a_stream_sent_to_a_generate_call_replays_as_its_failure(request, name, call):
    # The generate call read the stream as a reply, and failed: its replay raises that failure,
    # whichever call reads it.
    live, record = recorded(request, name, ENDPOINTS[name].ok_stream, ["generate"])
    assert record["outcome"]["status"] == "error", live
    assert outcome(qelvo.mock_replay(json.dumps(record)), call) == live[0]
