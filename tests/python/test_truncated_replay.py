"""A recording whose response body was cut at the recorder's size bound replays as cut, on every
stream entry point: never the whole answer with a Finish."""

import json

import pytest

import qelvo
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

mock = mock_fixture(OpenAIMock)

TRUNCATED = "the recording was truncated"


@pytest.fixture(scope="module")
def generate_line(tmp_path_factory, mock):
    """The recording of one generate_text call against the mock."""
    directory = tmp_path_factory.mktemp("rec")
    qelvo.init_recording(str(directory))
    try:
        qelvo.openai("sk-test", "gpt-4o", mock.base_url).generate_text('"tell me"')
        qelvo.recording_flush()
    finally:
        qelvo.recording_stop()
    [line] = (directory / "recordings.jsonl").read_text().splitlines()
    return json.loads(line)


def flagged(line, cut_body=False, streamed=False):
    line = json.loads(json.dumps(line))
    response = line["exchanges"][-1]["response"]
    response["body_truncated"] = True
    if cut_body:  # as the recorder leaves a body past its bound: no longer whole JSON
        response["body"] = response["body"][: len(response["body"]) // 2] + "\u2026(truncated)"
    if streamed:  # a stream call that the server answered with its whole reply
        response["stream_chunks"] = 1
    return json.dumps(line)


FORMS = {
    "whole body flagged": {},
    "body cut": {"cut_body": True},
    "stream call, whole reply flagged": {"streamed": True},
}


def stream_text(replay):
    parts = [json.loads(p) for p in replay.stream_text('"tell me"')]
    assert not any("Finish" in p for p in parts), parts
    [(_, message)] = parts[-1]["Error"]["error"].items()
    return message


def consume_stream_text(replay):
    with pytest.raises(qelvo.QelvoError) as info:
        replay.consume_stream_text('"tell me"')
    return str(info.value)


def stream_text_as_openai(replay):
    chunks = []
    with pytest.raises(qelvo.QelvoError) as info:
        for chunk in replay.stream_text_as_openai('"tell me"'):
            chunks.append(json.loads(chunk))
    assert not any(c["choices"] and c["choices"][0].get("finish_reason") for c in chunks), chunks
    return str(info.value)


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("entry", [stream_text, consume_stream_text, stream_text_as_openai],
                         ids=lambda f: f.__name__)
def test_a_truncated_recording_streams_as_cut(generate_line, form, entry):
    replay = qelvo.mock_replay(flagged(generate_line, **FORMS[form]))
    assert TRUNCATED in entry(replay)


def test_the_same_recording_unflagged_still_streams_whole(generate_line):
    replay = qelvo.mock_replay(json.dumps(generate_line))
    parts = [json.loads(p) for p in replay.stream_text('"tell me"')]
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"
    text = "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    assert text == json.loads(replay.consume_stream_text('"tell me"'))["text"] == "tell me"
    with pytest.raises(qelvo.InvalidArgumentError, match=TRUNCATED):
        qelvo.mock_replay(flagged(generate_line)).generate_text('"tell me"')
