"""How a stream fails, end to end against the chat-completions mock: before the response head the
iterator raises; after it a failure is an Error part and a Finish "error", and consume_stream_text
raises the same error. A time limit is a timeout wherever it strikes."""

import json

import pytest

import qelvo
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

PATH = "/v1/chat/completions"

mock = mock_fixture(OpenAIMock)


def chunk(delta, finish_reason=None):
    return {"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800, "model": "m",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}


WORDS = [chunk({"role": "assistant", "content": "One"}), chunk({"content": " two"})]
ENDED = WORDS + [chunk({}, "stop")]


def options(**timeout):
    return json.dumps({"max_retries": 0, "timeout": timeout})


# reply, options, the Error part's error, the exception consume_stream_text raises with its text
AFTER_THE_HEAD = {
    "chunk idle": ({"sse": ENDED, "event_delay_ms": 1500}, options(chunk_ms=300),
                   {"Timeout": "chunk idle timeout"}, qelvo.APITimeoutError,
                   "request timed out: chunk idle timeout"),
    "first chunk": ({"sse": ENDED, "delay_ms": 600}, options(first_chunk_ms=300),
                    {"Timeout": "first chunk timeout"}, qelvo.APITimeoutError,
                    "request timed out: first chunk timeout"),
    "total": ({"sse": ENDED, "event_delay_ms": 1500}, options(total_ms=800),
              {"Timeout": "total timeout"}, qelvo.APITimeoutError,
              "request timed out: total timeout"),
    "connection closed early": ({"sse": WORDS, "done": False}, options(),
                                {"ApiCall": "connection closed before the stream completed"},
                                qelvo.APICallError,
                                "API call error: connection closed before the stream completed"),
    "connection cut": ({"sse": WORDS, "done": False, "cut": True}, options(),
                       {"InvalidResponseData": "stream error: API call error: "},
                       qelvo.InvalidResponseDataError,
                       "invalid response data: stream error: API call error: "),
}


def error_of(part):
    """The Error part's error, the ApiCall object cut down to its message."""
    [(kind, value)] = part["Error"]["error"].items()
    return kind, value["message"] if kind == "ApiCall" else value


@pytest.mark.parametrize("case", list(AFTER_THE_HEAD))
def test_a_failure_after_the_head_is_an_error_part_and_raised_by_consume(mock, case):
    reply, opts, error, raised, text = AFTER_THE_HEAD[case]
    model = qelvo.openai("sk-test", "m", mock.url + "/v1")
    mock.script(PATH, reply)
    parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]  # ends without raising
    kinds = [next(iter(p)) for p in parts]
    assert kinds[0] == "StreamStart" and kinds[-1] == "Finish" and kinds.count("Error") == 1
    assert parts[-1]["Finish"]["finish_reason"]["unified"] == "error"
    kind, message = error_of(parts[kinds.index("Error")])
    [(want_kind, want_message)] = error.items()
    assert kind == want_kind and message.startswith(want_message), parts
    mock.script(PATH, reply)
    with pytest.raises(raised) as caught:
        model.consume_stream_text('"hi"', opts)
    assert str(caught.value).startswith(text)
    assert type(caught.value) is raised


@pytest.mark.parametrize("reply, opts, raised, text", [
    ({"sse": ENDED, "delay_ms": 1500}, options(total_ms=300), qelvo.APITimeoutError,
     "request timed out: total timeout after 300ms"),
    ({"status": 503, "json": {"error": {"message": "busy", "type": "server_error"}}}, options(),
     qelvo.APICallError, "API call error: HTTP 503"),
], ids=["total", "error status"])
def test_a_failure_before_the_head_is_raised_by_the_first_next(mock, reply, opts, raised, text):
    model = qelvo.openai("sk-test", "m", mock.url + "/v1")
    mock.script(PATH, reply)
    it = model.stream_text('"hi"', opts)
    with pytest.raises(raised) as caught:
        next(it)
    assert str(caught.value).startswith(text)
    assert list(it) == []
