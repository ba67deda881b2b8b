"""How a stream fails, end to end against the mocks: before the response head the iterator raises;
after it a failure is an Error part and a Finish "error", and consume_stream_text raises the same
error. A time limit is a timeout wherever it strikes. Every stream handler fails in one order: the
ends of the open blocks, the Error, the Finish."""

import json

import pytest

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock, error_report
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

PATH = "/v1/chat/completions"

mock = mock_fixture(OpenAIMock)
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")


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


# Each stream handler with a text begun and then a failure: the connection closing before the
# answer's end, and the provider's own error event where it has one.
ANTHROPIC_TEXT = [
    {"type": "message_start", "message": {
        "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-sonnet-4-5",
        "content": [], "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": 3, "output_tokens": 1}}},
    {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
    {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "One"}},
]
COHERE_TEXT = [
    {"type": "message-start", "id": "resp-1", "delta": {"message": {"role": "assistant"}}},
    {"type": "content-start", "index": 0,
     "delta": {"message": {"content": {"type": "text", "text": ""}}}},
    {"type": "content-delta", "index": 0, "delta": {"message": {"content": {"text": "One"}}}},
]
GEMINI_TEXT = [{"responseId": "r-1", "candidates": [
    {"content": {"role": "model", "parts": [{"text": "One"}]}, "index": 0}]}]
BEDROCK_TEXT = [["messageStart", {"role": "assistant"}],
                ["contentBlockDelta", {"contentBlockIndex": 0, "delta": {"text": "One"}}]]
BEDROCK_PATH = "/model/anthropic.claude-3-haiku-20240307-v1:0/converse-stream"

HANDLERS = {
    "chat-completions": (
        "mock", lambda m: qelvo.openai("sk-test", "m", m.url + "/v1"), PATH,
        {"closed": {"sse": WORDS, "done": False},
         "error event": {"sse": WORDS + [{"error": {"message": "overloaded",
                                                   "type": "server_error"}}]}}),
    "anthropic": (
        "anthropic_mock", lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url + "/v1/"),
        "/v1/messages",
        {"closed": {"events": ANTHROPIC_TEXT},
         "error event": {"events": ANTHROPIC_TEXT + [{"type": "error", "error": {
             "type": "overloaded_error", "message": "overloaded"}}]}}),
    "gemini": (
        "google_mock", lambda m: qelvo.google("key-1", "gemini-2.5-flash", m.url + "/v1beta/"),
        "/v1beta/models/gemini-2.5-flash:streamGenerateContent",
        {"closed": {"sse": GEMINI_TEXT},
         "error event": {"sse": GEMINI_TEXT + [error_report(503, "overloaded", "UNAVAILABLE")]}}),
    "cohere": (
        "cohere_mock", lambda m: qelvo.cohere("co-key", "command-a", m.base_url + "/"), "/v2/chat",
        {"closed": {"sse": COHERE_TEXT, "done": False},
         "error event": {"sse": COHERE_TEXT + [{"type": "error", "message": "overloaded"}]}}),
    "bedrock": (
        "bedrock_mock",
        lambda m: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                "anthropic.claude-3-haiku-20240307-v1:0", m.base_url + "/"),
        BEDROCK_PATH,
        {"closed": {"events": BEDROCK_TEXT},
         "error event": {"events": BEDROCK_TEXT + [{"exception": "throttlingException",
                                                    "payload": {"message": "overloaded"}}]}}),
}

ORDER_CASES = [(handler, failure) for handler, (_, _, _, replies) in HANDLERS.items()
               for failure in replies]


@pytest.mark.parametrize("handler, failure", ORDER_CASES,
                         ids=[f"{h}-{f}" for h, f in ORDER_CASES])
def test_every_handler_ends_its_open_blocks_then_errs_then_finishes(request, handler, failure):
    fixture, make, path, replies = HANDLERS[handler]
    server = request.getfixturevalue(fixture)
    server.reset()
    server.script(path, replies[failure])
    parts = [json.loads(p) for p in make(server).stream_text('"hi"', options())]
    kinds = [next(iter(p)) for p in parts]
    assert kinds[-4:] == ["TextDelta", "TextEnd", "Error", "Finish"], kinds
    assert kinds.count("Error") == 1
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": None}
    text_id = parts[-4]["TextDelta"]["id"]
    assert parts[-3]["TextEnd"]["id"] == text_id
    if failure == "error event":
        assert "overloaded" in json.dumps(parts[-2]["Error"])
