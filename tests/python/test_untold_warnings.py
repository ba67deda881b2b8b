"""A call whose result has no place for its warnings (the chat completion of
generate_text_as_openai, the chunks of stream_text_as_openai) issues each of them once as a
QelvoWarning, attributed to the caller's line: the call's line, for a stream the line that reads
its first item. A call whose result has a warnings list issues none, and a call that fails issues
none (its warnings are in the log)."""

import json
import sys
import warnings

import pytest

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_media_mock import OpenAIMediaMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
media_mock = mock_fixture(OpenAIMediaMock, name="media_mock")

BEDROCK_CLAUDE = "anthropic.claude-sonnet-4-20250514-v1:0"
# A JSON format whose name has no schema to go in: dropped, with a warning, by Gemini and Cohere.
NAMED_FORMAT = {"response_format": {"Json": {"schema": None, "name": "answer", "description": None}}}

# Each provider against its mock, and a setting it cannot take.
PROVIDERS = {
    "openai": ("openai_mock", lambda m: qelvo.openai("sk", "gpt-4o", m.base_url), {"top_k": 3}),
    "anthropic": ("anthropic_mock",
                  lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url + "/v1/"), {"seed": 4}),
    "gemini": ("google_mock", lambda m: qelvo.google("k", "gemini-2.5-flash", m.url + "/v1beta/"),
               NAMED_FORMAT),
    "bedrock": ("bedrock_mock",
                lambda m: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                        BEDROCK_CLAUDE, m.base_url + "/"), {"seed": 4}),
    "cohere": ("cohere_mock", lambda m: qelvo.cohere("k", "command-a", m.base_url + "/"),
               NAMED_FORMAT),
}

# The sources of a call's warnings: another library's name for a key, a key nobody reads, a
# setting the provider cannot take (None: the provider's own, above).
SOURCES = {
    "foreign name": {"max_tokens": 5},
    "unknown key": {"temperatur": 0.5},
    "unsupported setting": None,
}


@pytest.fixture
def model(request):
    def make(provider):
        fixture, build, _ = PROVIDERS[provider]
        return build(request.getfixturevalue(fixture))
    return make


def options(provider, source):
    given = SOURCES[source]
    return json.dumps(PROVIDERS[provider][2] if given is None else given)


def texts(call, result_warnings):
    """The QelvoWarning texts of a result's warnings, as a call without the list issues them."""
    out = []
    for warning in result_warnings:
        [(kind, body)] = warning.items()
        text = body.get("message") if kind in ("Other", "Deprecated") else \
            body.get("details") or body.get("feature")
        out.append(f"{call}: {kind}: {text}")
    return out


def issued(caught):
    return [(str(w.message), w.filename, w.lineno) for w in caught
            if issubclass(w.category, qelvo.QelvoWarning)]


def line_below():
    """The number of the line after the caller's."""
    return sys._getframe(1).f_lineno + 1


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("provider", PROVIDERS)
def test_the_openai_shaped_calls_issue_each_warning_once_at_the_callers_line(model, provider,
                                                                            source):
    m = model(provider)
    opts = options(provider, source)
    shown = json.loads(m.generate_text('"hi"', opts))["warnings"]
    assert shown, "the options are to give a warning"
    if source != "unsupported setting":
        assert all("unknown option" in w["Unsupported"]["details"] for w in shown)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = line_below()
        completion = json.loads(m.generate_text_as_openai('"hi"', opts))
    assert completion["object"] == "chat.completion"
    expected = texts("generate_text_as_openai", shown)
    assert issued(caught) == [(text, __file__, line) for text in expected]

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        stream = m.stream_text_as_openai('"hi"', opts)
        assert issued(caught) == []  # the provider's are not known before its answer
        line = line_below()
        first = next(stream)
        rest = list(stream)
    chunks = [json.loads(c) for c in [first, *rest]]
    assert chunks[-1]["choices"][0]["finish_reason"] == "stop"
    expected = texts("stream_text_as_openai", shown)
    assert issued(caught) == [(text, __file__, line) for text in expected]


def test_a_call_whose_result_holds_its_warnings_issues_none(model, media_mock):
    m = model("openai")
    opts = json.dumps({"max_tokens": 5, "temperatur": 0.5, "top_k": 3})
    image = qelvo.openai_image("sk", "dall-e-3", media_mock.base_url)
    image_opts = json.dumps({"prompt": "a lighthouse", "n": 1, "seed": 7, "provider_options": {}})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        held = [
            json.loads(m.generate_text('"hi"', opts))["warnings"],
            json.loads(m.generate_object('"{}"', opts))["warnings"],
            json.loads(m.consume_stream_text('"hi"', opts))["warnings"],
            json.loads(next(m.stream_text('"hi"', opts)))["StreamStart"]["warnings"],
            json.loads(image.generate(image_opts))["warnings"],
        ]
    assert all(len(w) >= 1 for w in held), held
    assert len(held[0]) == 3
    assert issued(caught) == []


def test_a_warning_made_an_error_is_raised_and_the_stream_goes_on(model):
    m = model("anthropic")
    opts = json.dumps({"max_tokens": 5})
    with warnings.catch_warnings():
        warnings.simplefilter("error", qelvo.QelvoWarning)
        with pytest.raises(qelvo.QelvoWarning, match="^generate_text_as_openai: Unsupported: "
                                                     "unknown option `max_tokens`"):
            m.generate_text_as_openai('"hi"', opts)
        stream = m.stream_text_as_openai('"hi"', opts)
        with pytest.raises(qelvo.QelvoWarning, match="^stream_text_as_openai: "):
            next(stream)
        # Raised once, before the first chunk, which the next read hands out.
        chunks = [json.loads(c) for c in stream]
    assert chunks[0]["choices"][0]["delta"]["role"] == "assistant"
    assert chunks[-1]["choices"][0]["finish_reason"] == "stop"


def test_a_failed_call_raises_its_error_and_issues_no_warning(openai_mock, model):
    m = model("openai")
    opts = json.dumps({"max_tokens": 5, "max_retries": 0})
    error = {"status": 400, "json": {"error": {"message": "bad request", "type": "invalid"}}}
    # A stream that breaks after its head: its warnings were final, and come before the error.
    cut = {"sse": [{"id": "c1", "object": "chat.completion.chunk", "created": 0, "model": "m",
                    "choices": [{"index": 0, "delta": {"role": "assistant", "content": "He"},
                                 "finish_reason": None}]}],
           "done": False, "cut": True}
    try:
        openai_mock.script("/v1/chat/completions", error)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(qelvo.APICallError, match="bad request"):
                m.generate_text_as_openai('"hi"', opts)
            with pytest.raises(qelvo.APICallError, match="bad request"):
                next(m.stream_text_as_openai('"hi"', opts))
        assert issued(caught) == []

        openai_mock.script("/v1/chat/completions", cut)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            stream = m.stream_text_as_openai('"hi"', opts)
            with pytest.raises(qelvo.InvalidResponseDataError, match="transfer closed"):
                for _ in stream:
                    pass
        assert [text for text, _, _ in issued(caught)] == [
            "stream_text_as_openai: Unsupported: unknown option `max_tokens`; "
            "did you mean `max_output_tokens`?"]
    finally:
        openai_mock.reset()
