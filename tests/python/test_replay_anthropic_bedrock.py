"""A recorded Anthropic or Bedrock stream replays the way the recorded call ended: one that failed
part way ends with the recorded error and no Finish (and read whole fails with it), one whose body
the recorder cut ends as cut,
and a body that holds no stream of the provider is refused by name. The streams are recorded live
against the mocks (each event checked with the provider SDK's types), then replayed."""

import json

import pytest

import qelvo
from mocks.anthropic_mock import AnthropicMock, error_body, stream_events, text_block_events
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock, text_events
from mocks.scripted_server import mock_fixture
from test_anthropic import stream as anthropic_stream
from test_bedrock import sdk_events

anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")

BEDROCK_MODEL = "anthropic.claude-3-haiku-20240307-v1:0"
PROMPT = '"Tell me."'
NO_RETRY = '{"max_retries": 0}'


def anthropic(mock, failing):
    events = stream_events(text_block_events(0, ["Half ", "way"]), stop=not failing)
    if failing:  # overloaded after the text, before the turn's end
        events = events[:-1] + [error_body("Overloaded", "overloaded_error")]
    anthropic_stream(mock, events)
    return qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)


def bedrock(mock, failing):
    events = sdk_events(text_events("Half way"))
    if failing:
        events = events[:2] + [{"exception": "throttlingException",
                                "payload": {"message": "Too many requests"}}]
    mock.script(f"/model/{BEDROCK_MODEL}/converse-stream", {"events": events})
    return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", BEDROCK_MODEL,
                         mock.base_url + "/")


PROVIDERS = {"anthropic": (anthropic, "anthropic_mock"), "bedrock": (bedrock, "bedrock_mock")}


def recorded_stream(request, provider, failing=False):
    """The live parts of one stream call, and its recording."""
    make, fixture = PROVIDERS[provider]
    model = make(request.getfixturevalue(fixture), failing)
    qelvo.init_recording_ring(2)
    try:
        live = [json.loads(p) for p in model.stream_text(PROMPT, NO_RETRY)]
        [record] = json.loads(qelvo.recording_read())["records"]
    finally:
        qelvo.recording_stop()
    return live, record


def replayed(record):
    replay = qelvo.mock_replay(json.dumps(record))
    return replay, [json.loads(p) for p in replay.stream_text(PROMPT)]


def text(parts):
    return "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_stream_that_failed_replays_its_parts_then_the_recorded_error(request, provider):
    live, record = recorded_stream(request, provider, failing=True)
    assert record["outcome"]["status"] == "error"
    assert live[-1]["Finish"]["finish_reason"]["unified"] == "error"
    replay, parts = replayed(record)
    assert text(parts) == text(live) == "Half way"
    assert not any("Finish" in p for p in parts)
    assert parts[-1] == {"Error": {"error": {"Other": record["outcome"]["error"]}}}
    # Read whole, it fails as the call did.
    with pytest.raises(qelvo.QelvoError) as info:
        replay.generate_text(PROMPT)
    assert str(info.value) == record["outcome"]["error"]


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_stream_the_recorder_cut_replays_as_cut(request, provider):
    _, record = recorded_stream(request, provider)
    response = record["exchanges"][-1]["response"]
    response["body"] = response["body"][: len(response["body"]) // 2] + "\u2026(truncated)"
    response["body_truncated"] = True
    replay, parts = replayed(record)
    assert not any("Finish" in p for p in parts)
    [(_, message)] = parts[-1]["Error"]["error"].items()
    assert "the recording was truncated" in message
    with pytest.raises(qelvo.InvalidArgumentError, match="the recording was truncated"):
        replay.generate_text(PROMPT)


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_body_with_no_stream_of_the_provider_is_refused_by_name(request, provider):
    _, record = recorded_stream(request, provider)
    chat = {"id": "c", "object": "chat.completion.chunk", "choices": [
        {"index": 0, "delta": {"content": "Hi"}, "finish_reason": "stop"}]}
    record["exchanges"][-1]["response"]["body"] = f"data: {json.dumps(chat)}\n\ndata: [DONE]\n\n"
    replay = qelvo.mock_replay(json.dumps(record))
    no_stream = f'response holds no stream of the provider "{record["provider"]["provider"]}"'
    with pytest.raises(qelvo.UnsupportedFunctionalityError, match=no_stream):
        list(replay.stream_text(PROMPT))
    with pytest.raises(qelvo.UnsupportedFunctionalityError, match="is a stream: " + no_stream):
        replay.generate_text(PROMPT)
