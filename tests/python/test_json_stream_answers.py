"""A JSON answer to a stream call that does not arrive whole fails the call as the same answer
fails generate_text: cut in the middle (chunked, or short of its Content-Length), the retryable
APICallError of the transfer; stalled past `timeout.total_ms`, APITimeoutError. What arrived of
it is never parsed as if it were the answer."""

import json

import pytest

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

VERTEX = "/v1beta1/projects/p/locations/us-central1/publishers/google"

PROVIDERS = {
    "openai": ("openai_mock", ["/v1/chat/completions"],
               lambda m: qelvo.openai("sk", "gpt-4o", m.base_url)),
    "anthropic": ("anthropic_mock", ["/v1/messages"],
                  lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url)),
    "gemini": ("google_mock", ["/v1beta/models/gemini-2.5-flash:generateContent",
                               "/v1beta/models/gemini-2.5-flash:streamGenerateContent"],
               lambda m: qelvo.google("k", "gemini-2.5-flash", m.url + "/v1beta/")),
    "vertex": ("google_mock", [VERTEX + "/models/gemini-2.5-flash:generateContent",
                               VERTEX + "/models/gemini-2.5-flash:streamGenerateContent"],
               lambda m: qelvo.vertex("tok", "p", "us-central1", "gemini-2.5-flash",
                                      m.url + VERTEX)),
    "cohere": ("cohere_mock", ["/v2/chat"], lambda m: qelvo.cohere("k", "command-a", m.base_url)),
}

# The first bytes of an answer: a JSON object that never closes.
PARTIAL = '{"id":"r1","choices":[{"index":0,"message":{"role":"assistant","content":"who'

# how the answer goes wrong, the reply the mock sends, the call's options
FAILURES = {
    "cut-chunked": ({"cut": True}, {"max_retries": 0}),
    "cut-short-of-length": ({"cut": True, "length": 4000}, {"max_retries": 0}),
    "stalled": ({"hold_ms": 5000}, {"max_retries": 0, "timeout": {"total_ms": 600}}),
}


def reply(failure):
    spec, _ = FAILURES[failure]
    headers = [["Content-Type", "application/json"]]
    if "length" in spec:
        headers.append(["Content-Length", str(spec["length"])])
    out = {"sse_raw": PARTIAL, "headers": headers}
    out.update({k: v for k, v in spec.items() if k != "length"})
    return out


def failure_of(call):
    with pytest.raises(qelvo.QelvoError) as info:
        call()
    error = info.value
    return type(error), error.retryable, str(error)


CELLS = [(p, f) for p in PROVIDERS for f in FAILURES]


@pytest.mark.parametrize("provider, failure", CELLS, ids=[f"{p}-{f}" for p, f in CELLS])
def test_a_json_answer_cut_or_stalled_fails_both_paths_alike(request, provider, failure):
    mock_name, paths, make = PROVIDERS[provider]
    mock = request.getfixturevalue(mock_name)
    mock.reset()
    for path in paths:
        mock.script(path, reply(failure))
    model = make(mock)
    options = json.dumps(FAILURES[failure][1])
    generate = failure_of(lambda: model.generate_text('"hi"', options))
    stream = failure_of(lambda: list(model.stream_text('"hi"', options)))
    if failure == "stalled":
        assert generate[:2] == stream[:2] == (qelvo.APITimeoutError, False)
        assert stream[2].startswith("request timed out: total timeout")
    else:
        # The transfer's own failure, word for word, retryable on both paths.
        assert stream == generate
        assert generate[0] is qelvo.APICallError and generate[1] is True
        assert "transfer closed" in generate[2]
    # Each call was answered once: nothing was retried past max_retries 0.
    assert len(mock.requests()) == 2
