"""An error reported inside a successful answer (a whole JSON body with status 200, or a stream's
error event): the error says what the provider said, carries no status the answer did not give
it (the 200 is none: only a status its own report names, as Google's numeric code does), and is
retryable where the provider's error type is, as the same error sent with its 5xx or 429 status
would be; a retryable one before anything was handed out is sent again."""

import json

import pytest
from anthropic.types import ErrorResponse
from google.genai import errors as genai_errors

import qelvo
from mocks.anthropic_mock import (AnthropicMock, error_body, message, stream_events,
                                  text_block_events)
from mocks.google_mock import GoogleMock, error_report
from mocks.openai_mock import OpenAIMock, chat_error
from mocks.scripted_server import mock_fixture

chat_mock = mock_fixture(OpenAIMock, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")

CHAT_PATH = "/v1/chat/completions"
VERTEX_BASE = "/v1beta1/projects/p/locations/us-central1/publishers/google"


def chat_reply(text):
    return {"id": "c-1", "object": "chat.completion", "created": 1714564800, "model": "m",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                         "finish_reason": "stop"}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}


def chat_stream(text):
    return {"sse": [{"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800,
                     "model": "m", "choices": [{"index": 0, "delta": {"content": text},
                                                "finish_reason": "stop"}]}]}


def anthropic_error(message, type_):
    doc = error_body(message, type_)
    ErrorResponse.model_validate(doc)
    return doc


def google_error(code, message, status):
    doc = error_report(code, message, status)
    # The SDK reads a stream's error event and an error answer alike.
    read = genai_errors.APIError(0, doc)
    assert (read.code, read.message, read.status) == (code, message, status)
    return doc


def google_reply(text, stream):
    candidate = {"content": {"role": "model", "parts": [{"text": text}]}, "finishReason": "STOP",
                 "index": 0}
    reply = {"candidates": [candidate], "responseId": "r-1"}
    return {"sse": [reply]} if stream else {"json": reply}


def google_provider(make, base):
    """The PROVIDERS row of the Gemini API or Vertex AI at `base`, whose paths differ by form."""
    method = base + "/models/gemini-2.5-flash:"
    return ("google_mock", lambda server: make(server.url + base),
            {"whole": method + "generateContent", "stream": method + "streamGenerateContent"},
            lambda doc: {"json": doc}, lambda doc: {"sse": [doc]}, google_reply("fine", False),
            google_reply("fine", True))


def chat_model(make):
    return lambda server: make(server.url + "/v1")


# provider: (mock fixture, model, path (or one of each form), the error in a whole answer, in a
# stream, a success of each)
PROVIDERS = {
    "openai": ("chat_mock", chat_model(lambda url: qelvo.openai("sk", "m", url)), CHAT_PATH,
               lambda doc: {"json": doc}, lambda doc: {"sse": [doc]},
               {"json": chat_reply("fine")}, chat_stream("fine")),
    "mistral": ("chat_mock", chat_model(lambda url: qelvo.mistral("k", "mistral-small", url)),
                CHAT_PATH, lambda doc: {"json": doc}, lambda doc: {"sse": [doc]},
                {"json": chat_reply("fine")}, chat_stream("fine")),
    "anthropic": ("anthropic_mock",
                  lambda server: qelvo.anthropic("k", "claude-sonnet-4-5", server.url + "/v1/"),
                  "/v1/messages", lambda doc: {"json": doc}, lambda doc: {"events": [doc]},
                  {"json": message([{"type": "text", "text": "fine"}])},
                  {"events": stream_events(text_block_events(0, ["fine"]))}),
    "gemini": google_provider(lambda url: qelvo.google("k", "gemini-2.5-flash", url), "/v1beta"),
    "vertex": google_provider(
        lambda url: qelvo.vertex("tok", "p", "us-central1", "gemini-2.5-flash", url), VERTEX_BASE),
}

# Google's reports as it sends them.
OVERLOADED = google_error(503, "The model is overloaded. Please try again later.", "UNAVAILABLE")
INVALID = google_error(400, "Request contains an invalid argument.", "INVALID_ARGUMENT")

# provider: [(the error document, its provider code, retryable, the status its report names)]
ERRORS = {
    "openai": [(chat_error("The server is busy", "server_error"), "server_error", True, None),
               (chat_error("Slow down", "requests", "rate_limit_exceeded"), "rate_limit_exceeded",
                True, None),
               (chat_error("Bad field", "invalid_request_error"), "invalid_request_error",
                False, None)],
    "mistral": [(chat_error("The server is busy", "server_error"), "server_error", True, None),
                (chat_error("Bad field", "invalid_request_error"), "invalid_request_error",
                 False, None)],
    "anthropic": [(anthropic_error("Overloaded", "overloaded_error"), "overloaded_error", True,
                   None),
                  (anthropic_error("Slow down", "rate_limit_error"), "rate_limit_error", True,
                   None),
                  (anthropic_error("Internal error", "api_error"), "api_error", True, None),
                  (anthropic_error("Bad field", "invalid_request_error"), "invalid_request_error",
                   False, None)],
    "gemini": [(OVERLOADED, "UNAVAILABLE", True, 503),
               (google_error(429, "Resource has been exhausted (e.g. check quota).",
                             "RESOURCE_EXHAUSTED"), "RESOURCE_EXHAUSTED", True, 429),
               (google_error(500, "An internal error has occurred.", "INTERNAL"), "INTERNAL", True,
                500),
               (INVALID, "INVALID_ARGUMENT", False, 400),
               # Without its number, the status text alone says whether to try again.
               (google_error(None, "The service is currently unavailable.", "UNAVAILABLE"),
                "UNAVAILABLE", True, None)],
    "vertex": [(OVERLOADED, "UNAVAILABLE", True, 503), (INVALID, "INVALID_ARGUMENT", False, 400)],
}

CASES = [(provider, n, form) for provider, errors in ERRORS.items()
         for n in range(len(errors)) for form in ("whole", "stream")]
IDS = [f"{p}-{ERRORS[p][n][1]}{'' if ERRORS[p][n][3] is None else f'-{ERRORS[p][n][3]}'}-{form}"
       for p, n, form in CASES]


def path_of(provider, form):
    path = PROVIDERS[provider][2]
    return path[form] if isinstance(path, dict) else path


def setup(request, provider, form):
    fixture, make, _, whole, streamed, ok_whole, ok_stream = PROVIDERS[provider]
    server = request.getfixturevalue(fixture)
    server.reset()
    return server, make(server), path_of(provider, form), (
        whole if form == "whole" else streamed), (ok_whole if form == "whole" else ok_stream)


def call(model, form, retries):
    opts = json.dumps({"max_retries": retries})
    if form == "whole":
        return json.loads(model.generate_text('"hi"', opts))["text"]
    parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]
    return "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)


@pytest.mark.parametrize("provider, n, form", CASES, ids=IDS)
def test_the_error_says_what_the_provider_said_without_a_status(request, provider, n, form):
    server, model, path, wrap, _ = setup(request, provider, form)
    doc, code, retryable, status = ERRORS[provider][n]
    server.script(path, wrap(doc))
    with pytest.raises(qelvo.APICallError) as caught:
        call(model, form, 0)
    error = caught.value
    said = doc["error"]["message"]
    assert said in str(error) and "HTTP 200" not in str(error), str(error)
    assert status is not None or "HTTP" not in str(error), str(error)
    assert error.status == status
    assert error.provider_code == code
    assert error.retryable is retryable
    assert len(server.requests(path)) == 1


@pytest.mark.parametrize("provider, n, form", CASES, ids=IDS)
def test_a_retryable_one_is_sent_again(request, provider, n, form):
    server, model, path, wrap, ok = setup(request, provider, form)
    doc, _, retryable, _ = ERRORS[provider][n]
    server.script(path, wrap(doc), ok)
    if retryable:
        assert call(model, form, 1) == "fine"
        assert len(server.requests(path)) == 2
    else:
        with pytest.raises(qelvo.APICallError):
            call(model, form, 1)
        assert len(server.requests(path)) == 1


@pytest.mark.parametrize("provider, form", [("openai", "whole"), ("gemini", "stream"),
                                            ("vertex", "stream")])
def test_retries_of_errors_in_answers_keep_to_max_retries(request, provider, form):
    server, model, path, wrap, _ = setup(request, provider, form)
    doc, *_ = ERRORS[provider][0]
    server.script(path, wrap(doc))
    with pytest.raises(qelvo.APICallError) as caught:
        call(model, form, 2)
    assert caught.value.retryable and len(server.requests(path)) == 3


def test_the_transports_retries_count_toward_the_same_limit(chat_mock):
    # A 503 first (retried by the transport), then the error in a 200 answer: one attempt is left
    # of max_retries 1, and it has been used.
    chat_mock.reset()
    chat_mock.script(CHAT_PATH, {"status": 503, "json": chat_error("busy", "server_error")},
                     {"json": chat_error("The server is busy", "server_error")},
                     {"json": chat_reply("fine")})
    model = qelvo.openai("sk", "m", chat_mock.url + "/v1")
    with pytest.raises(qelvo.APICallError, match="The server is busy"):
        model.generate_text('"hi"', json.dumps({"max_retries": 1}))
    assert len(chat_mock.requests(CHAT_PATH)) == 2


def later_error(provider):
    """A stream that hands out a text, then reports a retryable error: the reply, its report."""
    if provider == "openai":
        events = chat_stream("One")["sse"]
        events[0]["choices"][0]["finish_reason"] = None
        doc = chat_error("The server is busy", "server_error")
        return {"sse": events + [doc], "done": False}, doc
    if provider == "anthropic":
        events = stream_events(text_block_events(0, ["One"]))[:4]
        doc = anthropic_error("Overloaded", "overloaded_error")
        return {"events": events + [doc]}, doc
    text = google_reply("One", True)["sse"][0]
    del text["candidates"][0]["finishReason"]
    return {"sse": [text, OVERLOADED]}, OVERLOADED


@pytest.mark.parametrize("provider", ["openai", "anthropic", "gemini", "vertex"])
def test_an_error_event_later_in_a_stream_is_retryable_as_its_type_is(request, provider):
    fixture, make, *_ = PROVIDERS[provider]
    server = request.getfixturevalue(fixture)
    server.reset()
    reply, doc = later_error(provider)
    server.script(path_of(provider, "stream"), reply)
    parts = [json.loads(p) for p in make(server).stream_text('"hi"',
                                                              json.dumps({"max_retries": 0}))]
    kinds = [next(iter(p)) for p in parts]
    assert kinds[-5:] == ["TextStart", "TextDelta", "TextEnd", "Error", "Finish"], kinds
    assert parts[-1]["Finish"]["finish_reason"] == {"unified": "error", "raw": None}
    error = parts[-2]["Error"]["error"]["ApiCall"]
    assert error["status_code"] == doc["error"].get("code") and error["is_retryable"] is True
    assert error["message"] == doc["error"]["message"]
    assert len(server.requests(path_of(provider, "stream"))) == 1


@pytest.mark.parametrize("provider", list(PROVIDERS))
def test_a_json_error_answering_a_stream_call_is_retried_as_its_type_is(request, provider):
    # A gateway answers the stream call with a JSON error body and status 200.
    fixture, make, _, whole, _, _, ok_stream = PROVIDERS[provider]
    path = path_of(provider, "stream")
    server = request.getfixturevalue(fixture)
    server.reset()
    doc, code, _, status = ERRORS[provider][0]
    server.script(path, whole(doc))
    with pytest.raises(qelvo.APICallError) as caught:
        call(make(server), "stream", 0)
    assert caught.value.status == status and caught.value.retryable
    assert caught.value.provider_code == code
    server.reset()
    server.script(path, whole(doc), ok_stream)
    assert call(make(server), "stream", 1) == "fine"
    assert len(server.requests(path)) == 2


QUOTA = "quota exceeded"

# provider: (mock fixture, model, path, an error report with a numeric code)
NUMERIC_CODES = {
    "openai": ("chat_mock", chat_model(lambda url: qelvo.openai("sk", "m", url)), CHAT_PATH,
               {"error": {"message": QUOTA, "code": 429}}),
    "mistral": ("chat_mock", chat_model(lambda url: qelvo.mistral("k", "mistral-small", url)),
                CHAT_PATH, {"error": {"message": QUOTA, "code": 429}}),
    "xai": ("chat_mock", chat_model(lambda url: qelvo.xai("k", "grok-4", url)), CHAT_PATH,
            {"error": QUOTA, "code": 429}),
    "google": ("google_mock",
               lambda server: qelvo.google("k", "gemini-2.5-flash", server.url + "/v1beta"),
               "/v1beta/models/gemini-2.5-flash:generateContent",
               {"error": {"code": 429, "message": QUOTA, "status": "RESOURCE_EXHAUSTED"}}),
}


@pytest.mark.parametrize("provider", list(NUMERIC_CODES))
def test_a_numeric_code_reads_as_the_same_report_sent_with_its_status(request, provider):
    fixture, make, path, doc = NUMERIC_CODES[provider]
    server = request.getfixturevalue(fixture)
    read = []
    for status in (200, 429):
        server.reset()
        server.script(path, {"status": status, "json": doc})
        with pytest.raises(qelvo.APICallError, match=QUOTA) as caught:
            make(server).generate_text('"hi"', json.dumps({"max_retries": 0}))
        read.append((caught.value.status, caught.value.provider_code, caught.value.retryable))
    assert read[0] == read[1]
    assert read[0][0] == 429 and read[0][2] is True


@pytest.mark.parametrize("provider", ["gemini", "vertex"])
@pytest.mark.parametrize("form", ["whole", "stream"])
@pytest.mark.parametrize("status", [200, 429])
def test_a_google_report_in_a_list_of_one_reads_as_the_report_alone(request, provider, form,
                                                                    status):
    # The SDK reads [{"error": ...}] as the report it holds; so does each path here, the stream
    # call's JSON answer included.
    server, model, path, _, _ = setup(request, provider, form)
    doc = google_error(429, "Resource has been exhausted (e.g. check quota).",
                       "RESOURCE_EXHAUSTED")
    assert genai_errors.APIError(0, [doc]).status == "RESOURCE_EXHAUSTED"
    read = []
    for body in (doc, [doc]):
        server.script(path, {"status": status, "json": body})
        with pytest.raises(qelvo.APICallError) as caught:
            call(model, form, 0)
        error = caught.value
        read.append((str(error), error.status, error.provider_code, error.retryable))
    assert read[0] == read[1]
    assert read[1][1:] == (429, "RESOURCE_EXHAUSTED", True)
