"""A successful answer that is read as an error (an error object in a 200, a stream's error
event) is recorded as the error shows it: its URLs' credentials masked in the recorded body of
that exchange, in recordings.jsonl and in the ring alike, and a replay of the recording gives
what a replay of the answer as sent gives. A successful answer is recorded as it was sent, byte
for byte, credentials in its text and all.

One table over the forms such an error comes in x every provider where the form can come x both
recorders; every text body is sent exactly as scripted, so that the recorded body can be compared
with it."""

import json

import pytest

import qelvo
from mocks.bedrock_mock import text_events as bedrock_text_events
from mocks.cohere_mock import CohereMock
from mocks.scripted_server import mock_fixture
from test_errors_in_2xx import (ENDPOINTS, AnthropicMock, BedrockMock, GoogleMock, OpenAIMock,
                                compact, path_at, reply_at)

chat_mock = mock_fixture(OpenAIMock, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

SECRET = "Zq2xxSECRETWq"
QUOTED = f"https://alice:{SECRET}@files.example.com/r.pdf?a=1&token={SECRET}"
SAID = f"could not fetch {QUOTED}"
SHOWN = "could not fetch https://***@files.example.com/r.pdf?a=1&token=[REDACTED]"


def masked(text):
    return text.replace(f"alice:{SECRET}@", "***@").replace(f"token={SECRET}", "token=[REDACTED]")


OBJECT_REPORT = {"error": {"message": SAID, "code": 400}}
TEXT_REPORT = {"error": SAID, "code": 400}


BEDROCK_EXCEPTION = {"exception": "validationException", "payload": {"message": SAID}}
COHERE_END = {"type": "message-end", "delta": {"finish_reason": "ERROR", "error": SAID}}


def generic(place, report):
    return lambda endpoint: (place, reply_at(endpoint, place, json.dumps(report)))


def only(names, reply):
    return {name: reply for name in names}


# form: the call it answers ("whole" is a generate call, every other place a stream call), and
# the reply of each provider it comes from. Every provider reads the generic reports alike; the
# others are providers' own shapes.
FORMS = {
    "whole-object": {name: generic("whole", OBJECT_REPORT) for name in ENDPOINTS},
    "whole-text": {name: generic("whole", TEXT_REPORT) for name in ENDPOINTS},
    "json-to-stream": {name: generic("json-to-stream", OBJECT_REPORT) for name in ENDPOINTS},
    "first-event": {name: generic("first-event", OBJECT_REPORT) for name, e in ENDPOINTS.items()
                    if e.text_events is not None},
    "later-event": {name: generic("later-event", OBJECT_REPORT) for name, e in ENDPOINTS.items()
                    if e.text_events is not None},
    "list-of-one": only(["gemini", "vertex"], generic("whole", [OBJECT_REPORT])),
    "bedrock-exception": {
        "bedrock-first": lambda e: ("first-event", {"events": [BEDROCK_EXCEPTION]}),
        "bedrock-later": lambda e: ("later-event", {
            "events": bedrock_text_events("One")[:2] + [BEDROCK_EXCEPTION]}),
    },
    "cohere-message-end": {
        "cohere": lambda e: ("later-event", {"sse_raw": e.raw_events(
            e.text_events + [compact(COHERE_END)])}),
    },
}
CELLS = [(form, name) for form, replies in FORMS.items() for name in replies]


def endpoint_of(name):
    return ENDPOINTS[name.split("-")[0] if name.startswith("bedrock") else name]


@pytest.fixture(params=["jsonl", "ring"])
def recorder(request, tmp_path):
    """Installs a recorder of each kind; yields a function that gives the records made so far."""
    if request.param == "jsonl":
        qelvo.init_recording(str(tmp_path))

        def records():
            qelvo.recording_flush()
            path = tmp_path / "recordings.jsonl"
            lines = path.read_text().splitlines() if path.exists() else []
            return [json.loads(line) for line in lines]
    else:
        qelvo.init_recording_ring()

        def records():
            return json.loads(qelvo.recording_read())["records"]
    yield records
    qelvo.recording_stop()


def run(model, place):
    """What the call showed of its error: raised, or as the stream's Error part."""
    opts = json.dumps({"max_retries": 0})
    try:
        if place == "whole":
            model.generate_text('"hi"', opts)
            return None
        # Read to its end, so that the call's record is complete.
        parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]
    except qelvo.APICallError as raised:
        return json.loads(raised.error_value)["ApiCall"]
    errors = [p["Error"]["error"]["ApiCall"] for p in parts if "Error" in p]
    return errors[0] if errors else None


def the_record(records):
    (record,) = records
    (exchange,) = record["exchanges"]
    return record, exchange["response"]


def call_with(request, form, name):
    """Scripts the cell's answer on its provider's mock and makes the call: where the answer
    goes, the reply scripted, and the error the call met (or None)."""
    endpoint = endpoint_of(name)
    server = request.getfixturevalue(endpoint.fixture)
    server.reset()
    place, reply = FORMS[form][name](endpoint)
    server.script(path_at(endpoint, place), reply)
    return place, reply, run(endpoint.make(server), place)


@pytest.mark.parametrize("form, name", CELLS, ids=[f"{f}-{n}" for f, n in CELLS])
def test_an_answer_read_as_an_error_is_recorded_masked(request, recorder, form, name):
    place, reply, error = call_with(request, form, name)
    assert error is not None and SHOWN in error["message"], error
    record, response = the_record(recorder())
    assert response["status"] == 200
    assert SECRET not in json.dumps(record), response["body"]
    assert SHOWN in record["outcome"]["error"]
    if "body" in reply or "sse_raw" in reply:
        # The body the server sent, with nothing but the credentials changed.
        sent = reply.get("body", reply.get("sse_raw"))
        assert response["body"] == masked(sent)
    else:
        assert SHOWN in response["body"]


def replayed(record, place):
    """What a replay of `record` gives: its answer, or the class and text of its error."""
    model = qelvo.mock_replay(json.dumps(record))
    try:
        if place == "whole":
            return json.loads(model.generate_text('"hi"'))
        return [json.loads(p) for p in model.stream_text('"hi"')]
    except qelvo.QelvoError as raised:
        return [type(raised).__name__, str(raised)]


# The forms whose answer is a text the test can put back as sent (not Bedrock's binary frames).
REPLAY_CELLS = [(form, name) for form, name in CELLS if form != "bedrock-exception"]


@pytest.mark.parametrize("form, name", REPLAY_CELLS, ids=[f"{f}-{n}" for f, n in REPLAY_CELLS])
def test_a_masked_error_answer_replays_as_the_answer_sent_does(request, recorder, form, name):
    place, reply, _ = call_with(request, form, name)
    (record,) = recorder()
    as_sent = json.loads(json.dumps(record))
    as_sent["exchanges"][0]["response"]["body"] = reply.get("body", reply.get("sse_raw"))
    assert replayed(record, place) == replayed(as_sent, place)


def success_reply(endpoint, place):
    """A success of `place` whose answer text quotes the URL, as the provider sends it."""
    if place == "whole":
        return reply_at(endpoint, "whole",
                        json.dumps(endpoint.ok_whole["json"]).replace("fine", QUOTED))
    ok = endpoint.ok_stream
    events = [compact(e) for e in ok.get("sse", ok.get("events", []))]
    return {"sse_raw": endpoint.raw_events([e.replace("fine", QUOTED) for e in events])}


SUCCESS_CELLS = [(name, place) for name, endpoint in ENDPOINTS.items()
                 for place in ("whole", "stream") if place == "whole" or endpoint.text_events]


@pytest.mark.parametrize("name, place", SUCCESS_CELLS, ids=[f"{n}-{p}" for n, p in SUCCESS_CELLS])
def test_a_successful_answer_is_recorded_as_sent(request, recorder, name, place):
    endpoint = ENDPOINTS[name]
    server = request.getfixturevalue(endpoint.fixture)
    server.reset()
    reply = success_reply(endpoint, place)
    server.script(endpoint.whole if place == "whole" else endpoint.stream, reply)
    model = endpoint.make(server)
    if place == "whole":
        text = json.loads(model.generate_text('"hi"'))["text"]
    else:
        parts = [json.loads(p) for p in model.stream_text('"hi"')]
        text = "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    assert text == QUOTED
    _, response = the_record(recorder())
    assert response["body"] == reply.get("body", reply.get("sse_raw"))
