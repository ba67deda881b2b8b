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
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock
from mocks.bedrock_mock import text_events as bedrock_text_events
from mocks.cohere_mock import CohereMock
from mocks.cohere_mock import chat_reply as cohere_chat_reply
from mocks.cohere_mock import text_events as cohere_text_events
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


# ------------------------------------------- a report's own status, its body, wherever it comes
#
# One report may come as a whole 200 answer, as the JSON answer to a stream call, as a stream's
# first event or as an event after the text began; each place reads it alike on every provider,
# and the error's body is the text the server sent (URL credentials masked), not a rewriting.

bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

BEDROCK_MODEL = "anthropic.claude-3-haiku-20240307-v1:0"


def sse(data, event=None):
    return (f"event: {event}\n" if event else "") + f"data: {data}\n\n"


def compact(doc):
    return json.dumps(doc, separators=(",", ":"))


class Endpoint:
    """A provider's model against its mock: the paths of each form, a success of each, the events
    of a text begun (None: its streams carry no JSON events), and whether its events are named
    by their type (an untyped one as an "error")."""

    def __init__(self, fixture, make, whole, stream, ok_whole, ok_stream, text_events=None,
                 named_events=False):
        self.fixture, self.make, self.whole, self.stream = fixture, make, whole, stream
        self.ok_whole, self.ok_stream = ok_whole, ok_stream
        self.text_events, self.named_events = text_events, named_events

    def raw_events(self, texts):
        return "".join(sse(text, json.loads(text).get("type", "error") if self.named_events
                           else None) for text in texts)


CHAT_TEXT = [compact({"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800,
                      "model": "m", "choices": [{"index": 0, "delta": {"content": "One"},
                                                 "finish_reason": None}]})]
ANTHROPIC_BEGUN = [compact(e) for e in stream_events(text_block_events(0, ["One"]))[:4]]
GOOGLE_BEGUN = [compact({"responseId": "r-1", "candidates": [
    {"content": {"role": "model", "parts": [{"text": "One"}]}, "index": 0}]})]
COHERE_BEGUN = [compact(e) for e in cohere_text_events(["One"])[:3]]


def chat_endpoint(make, path=CHAT_PATH):
    return Endpoint("chat_mock", lambda server: make(server.url), path, path,
                    {"json": chat_reply("fine")}, chat_stream("fine"), CHAT_TEXT)


def anthropic_endpoint(make):
    return Endpoint("anthropic_mock", lambda server: make(server.url + "/v1/"), "/v1/messages",
                    "/v1/messages", {"json": message([{"type": "text", "text": "fine"}])},
                    {"events": stream_events(text_block_events(0, ["fine"]))}, ANTHROPIC_BEGUN,
                    named_events=True)


def google_endpoint(make, base):
    method = base + "/models/gemini-2.5-flash:"
    return Endpoint("google_mock", lambda server: make(server.url + base),
                    method + "generateContent", method + "streamGenerateContent",
                    google_reply("fine", False), google_reply("fine", True), GOOGLE_BEGUN)


ENDPOINTS = {
    "openai": chat_endpoint(lambda url: qelvo.openai("sk", "m", url + "/v1")),
    "azure": chat_endpoint(lambda url: qelvo.azure("az", "", "gpt-4o", None, url + "/openai"),
                           "/openai/deployments/gpt-4o/chat/completions"),
    "registry": chat_endpoint(lambda url: qelvo.provider("deepseek", "k", "m",
                                                         base_url=url + "/v1")),
    "xai": chat_endpoint(lambda url: qelvo.xai("k", "grok-4", url + "/v1")),
    "mistral": chat_endpoint(lambda url: qelvo.mistral("k", "mistral-small", url + "/v1")),
    "anthropic": anthropic_endpoint(lambda url: qelvo.anthropic("k", "claude-sonnet-4-5", url)),
    "anthropic-aws": anthropic_endpoint(
        lambda url: qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", url)),
    "gemini": google_endpoint(lambda url: qelvo.google("k", "gemini-2.5-flash", url), "/v1beta"),
    "vertex": google_endpoint(
        lambda url: qelvo.vertex("tok", "p", "us-central1", "gemini-2.5-flash", url), VERTEX_BASE),
    "cohere": Endpoint("cohere_mock", lambda server: qelvo.cohere("co-key", "command-a",
                                                                  server.base_url + "/"),
                       "/v2/chat", "/v2/chat", {"json": cohere_chat_reply("fine")},
                       {"sse": cohere_text_events(["fine"])}, COHERE_BEGUN),
    "bedrock": Endpoint("bedrock_mock",
                        lambda server: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                                     BEDROCK_MODEL, server.url + "/"),
                        f"/model/{BEDROCK_MODEL}/converse",
                        f"/model/{BEDROCK_MODEL}/converse-stream",
                        {"json": {"output": {"message": {"role": "assistant",
                                                         "content": [{"text": "fine"}]}},
                                  "stopReason": "end_turn",
                                  "usage": {"inputTokens": 1, "outputTokens": 1,
                                            "totalTokens": 2}}},
                        {"events": bedrock_text_events("fine")}),
}

FETCH = "cannot fetch https://user:secret@files.example.com/r.pdf"


def shown(text):
    return text.replace("user:secret@", "***@")


# form: (the report, what the error reads of it: status, provider code, retryable, retry hint)
REPORTS = {
    "text": ({"error": QUOTA}, None, None, False, None),
    "text-code-429": ({"error": QUOTA, "code": 429}, 429, None, True, None),
    "text-status-429": ({"error": QUOTA, "status": 429}, 429, None, True, None),
    "text-code-503": ({"error": QUOTA, "code": 503}, 503, None, True, None),
    "text-code-400": ({"error": QUOTA, "code": 400}, 400, None, False, None),
    "text-code-429-hint": ({"error": QUOTA, "code": 429, "retry_after_ms": 7}, 429, None, True, 7),
    # A code that is no HTTP status names the failure, never a status.
    "text-code-text-429": ({"error": QUOTA, "code": "429"}, None, "429", False, None),
    "text-code-quota": ({"error": QUOTA, "code": "quota"}, None, "quota", False, None),
    "text-code-rate-limit": ({"error": QUOTA, "code": "rate_limit_exceeded"}, None,
                             "rate_limit_exceeded", True, None),
    "text-code-8": ({"error": QUOTA, "code": 8}, None, None, False, None),
    "text-code-600": ({"error": QUOTA, "code": 600}, None, None, False, None),
    "object-code-429": ({"error": {"message": QUOTA, "code": 429}}, 429, None, True, None),
    "object-status-429": ({"error": {"message": QUOTA, "status": 429}}, 429, None, True, None),
    "object-code-500": ({"error": {"message": QUOTA, "code": 500}}, 500, None, True, None),
    "object-type": ({"error": {"message": QUOTA, "type": "server_error"}}, None, "server_error",
                    True, None),
    "text-url": ({"error": FETCH, "code": 400}, 400, None, False, None),
}

# Places where nothing was handed out yet (a retryable report there is sent again), and the one
# after the text began.
PLACES = ("whole", "json-to-stream", "first-event", "later-event")


def sent_text(doc):
    # Spaced, so that a body rewritten from its reading can't pass for the one sent.
    return json.dumps(doc)


def reply_at(endpoint, place, text):
    if place in ("whole", "json-to-stream"):
        # The Bedrock mock sends every text body as JSON.
        return {"body": text} if endpoint.fixture == "bedrock_mock" else {
            "body": text, "headers": [["Content-Type", "application/json"]]}
    events = [text] if place == "first-event" else endpoint.text_events + [text]
    return {"sse_raw": endpoint.raw_events(events)}


def path_at(endpoint, place):
    return endpoint.whole if place == "whole" else endpoint.stream


def report_cells(places):
    return [(name, place, form) for name, endpoint in ENDPOINTS.items() for place in places
            if endpoint.text_events is not None or place in ("whole", "json-to-stream")
            for form in REPORTS]


def read_error(model, place, retries=0):
    """The ApiCall error of the report at `place` (raised, or the stream's Error part), and the
    text the call answered when it did not fail."""
    opts = json.dumps({"max_retries": retries})
    try:
        if place == "whole":
            return None, json.loads(model.generate_text('"hi"', opts))["text"]
        parts = [json.loads(p) for p in model.stream_text('"hi"', opts)]
    except qelvo.APICallError as raised:
        return json.loads(raised.error_value)["ApiCall"], None
    errors = [p["Error"]["error"]["ApiCall"] for p in parts if "Error" in p]
    text = "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
    return (errors[0] if errors else None), text


def report_ids(cells):
    return [f"{name}-{place}-{form}" for name, place, form in cells]


def open_cell(request, name, form):
    """The endpoint, its mock (reset) and the report of a cell."""
    endpoint = ENDPOINTS[name]
    server = request.getfixturevalue(endpoint.fixture)
    server.reset()
    return endpoint, server, REPORTS[form]


REPORT_CELLS = report_cells(PLACES)


@pytest.mark.parametrize("name, place, form", REPORT_CELLS, ids=report_ids(REPORT_CELLS))
def test_a_report_reads_alike_in_every_place_with_the_body_sent(request, name, place, form):
    endpoint, server, (doc, status, code, retryable, hint) = open_cell(request, name, form)
    text = sent_text(doc)
    server.script(path_at(endpoint, place), reply_at(endpoint, place, text))
    error, _ = read_error(endpoint.make(server), place)
    assert error is not None
    said = doc["error"] if isinstance(doc["error"], str) else doc["error"]["message"]
    read = (error["message"], error["status_code"], error["provider_code"], error["is_retryable"],
            error["retry_after_ms"], error["response_body"])
    assert read == (shown(said), status, code, retryable, hint, shown(text))
    assert len(server.requests(path_at(endpoint, place))) == 1


def with_short_hint(doc):
    """The report with a retry hint of 1 ms beside its other members, so a retry waits little."""
    doc = json.loads(json.dumps(doc))
    (doc if isinstance(doc["error"], str) else doc["error"])["retry_after_ms"] = 1
    return doc


RETRY_CELLS = report_cells(PLACES[:3])


@pytest.mark.parametrize("name, place, form", RETRY_CELLS, ids=report_ids(RETRY_CELLS))
def test_a_report_is_sent_again_as_its_status_or_code_is(request, name, place, form):
    endpoint, server, (doc, _, _, retryable, _) = open_cell(request, name, form)
    path = path_at(endpoint, place)
    ok = endpoint.ok_whole if place == "whole" else endpoint.ok_stream
    server.script(path, reply_at(endpoint, place, sent_text(with_short_hint(doc))), ok)
    error, text = read_error(endpoint.make(server), place, retries=1)
    if retryable:
        assert (error, text) == (None, "fine")
    else:
        assert error is not None and error["is_retryable"] is False
    assert len(server.requests(path)) == (2 if retryable else 1)
