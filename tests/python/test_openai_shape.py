"""What callers written against the chat-completions protocol get and give: the OpenAI-shaped
results and chunks (checked with the openai SDK's own types), the tool calls of a result when the
provider ran some of them itself, and the tool message shape of a prompt."""

import json

import pytest
from google.genai import types as gtypes
from openai.types.chat import ChatCompletion, ChatCompletionChunk
from openai.types.chat.chat_completion_message import Annotation
from pydantic import TypeAdapter

import qelvo
from mocks.anthropic_mock import AnthropicMock, message, stream_events, text_block_events
from mocks.google_mock import GoogleMock
from mocks.openai_mock import CREATED, OpenAIMock
from mocks.scripted_server import mock_fixture

anthropic_sdk = pytest.importorskip("anthropic")

ANTHROPIC_PATH = "/v1/messages"
OPENAI_PATH = "/v1/chat/completions"
VERTEX_BASE = "/v1beta1/projects/proj/locations/us-central1/publishers/google"
VERTEX_MODEL = VERTEX_BASE + "/models/gemini-2.5-flash"
ANTHROPIC_EVENT = TypeAdapter(anthropic_sdk.types.RawMessageStreamEvent)


anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")


openai_mock = mock_fixture(OpenAIMock, name="openai_mock")


google_mock = mock_fixture(GoogleMock, name="google_mock")


@pytest.fixture(autouse=True)
def fresh(anthropic_mock, openai_mock, google_mock):
    anthropic_mock.reset()
    openai_mock.reset()
    google_mock.reset()


def claude(mock):
    return qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)


def script_anthropic(mock, reply=None, events=None):
    if reply is not None:
        anthropic_sdk.types.Message.model_validate(reply)
        mock.script(ANTHROPIC_PATH, {"json": reply})
    else:
        for event in events:
            if event["type"] != "ping":
                ANTHROPIC_EVENT.validate_python(event)
        mock.script(ANTHROPIC_PATH, {"events": events})


def completion_of(text):
    return ChatCompletion.model_validate_json(text)


def chunks_of(stream):
    return [ChatCompletionChunk.model_validate_json(c) for c in stream]


def streamed_text(chunks):
    return "".join(c.choices[0].delta.content or "" for c in chunks if c.choices)


# ---------------------------------------------------------------- finish words

def anthropic_pause_turn(mock, _google):
    """A turn the server paused in a long server-tool run: Anthropic's own stop reason."""
    text = {"type": "text", "text": "Searching", "citations": None}
    return (claude(mock),
            lambda: script_anthropic(mock, reply=message([text], stop_reason="pause_turn")),
            lambda: script_anthropic(mock, events=stream_events(text_block_events(0, ["Searching"]),
                                                                stop_reason="pause_turn")),
            "pause_turn")


def vertex_unexpected_tool_call(_anthropic, mock):
    candidate = {"content": {"role": "model", "parts": [{"text": "Calling"}]},
                 "finishReason": "UNEXPECTED_TOOL_CALL", "index": 0}
    reply = {"candidates": [candidate], "modelVersion": "gemini-2.5-flash", "responseId": "r1",
             "usageMetadata": {"promptTokenCount": 3, "candidatesTokenCount": 1, "totalTokenCount": 4}}
    gtypes.GenerateContentResponse.model_validate(reply)
    model = qelvo.vertex("tok", "proj", "us-central1", "gemini-2.5-flash", mock.url + VERTEX_BASE)
    return (model,
            lambda: mock.script(VERTEX_MODEL + ":generateContent", {"json": reply}),
            lambda: mock.script(VERTEX_MODEL + ":streamGenerateContent", {"sse": [reply]}),
            "UNEXPECTED_TOOL_CALL")


@pytest.mark.parametrize("case", [anthropic_pause_turn, vertex_unexpected_tool_call])
def test_a_provider_only_reason_reads_stop_and_stays_in_the_native_result(
        case, anthropic_mock, google_mock):
    model, script_reply, script_stream, raw = case(anthropic_mock, google_mock)
    script_reply()
    assert json.loads(model.generate_text('"go"'))["finish_reason"] == {"unified": "other", "raw": raw}
    assert completion_of(model.generate_text_as_openai('"go"')).choices[0].finish_reason == "stop"
    script_stream()
    chunks = chunks_of(model.stream_text_as_openai('"go"'))
    assert [c.choices[0].finish_reason for c in chunks] == [None] * (len(chunks) - 1) + ["stop"]
    assert json.loads(model.consume_stream_text('"go"'))["raw_finish_reason"] == raw


# ---------------------------------------------------------------- sources in a stream

CITATION = {"url": "https://acme.example", "title": "Acme"}
REPLY_TEXT = "Acme AI Gateway is now available!"


def search_stream():
    head = {"id": "chatcmpl-s", "object": "chat.completion.chunk", "created": CREATED,
            "model": "gpt-4o-search-preview"}
    deltas = [{"role": "assistant", "content": ""}, {"content": "Acme AI"},
              {"annotations": [{"type": "url_citation", "url_citation": dict(
                  CITATION, start_index=0, end_index=7)}]},
              {"content": " Gateway is now available!"}]
    events = [dict(head, choices=[{"index": 0, "delta": d, "finish_reason": None}]) for d in deltas]
    events.append(dict(head, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}]))
    for event in events:
        ChatCompletionChunk.model_validate(event)
    return events


def search_reply():
    reply = {"id": "chatcmpl-s", "object": "chat.completion", "created": CREATED,
             "model": "gpt-4o-search-preview",
             "choices": [{"index": 0, "finish_reason": "stop", "message": {
                 "role": "assistant", "content": REPLY_TEXT, "annotations": [
                     {"type": "url_citation", "url_citation": dict(CITATION, start_index=0, end_index=7)}]}}],
             "usage": {"prompt_tokens": 5, "completion_tokens": 7, "total_tokens": 12}}
    ChatCompletion.model_validate(reply)
    return reply


def test_sources_travel_beside_the_text_in_both_shapes(openai_mock):
    model = qelvo.openai("sk", "gpt-4o-search-preview", openai_mock.base_url)
    openai_mock.script(OPENAI_PATH, {"json": search_reply()})
    completion = completion_of(model.generate_text_as_openai('"news?"'))
    openai_mock.script(OPENAI_PATH, {"sse": search_stream()})
    chunks = chunks_of(model.stream_text_as_openai('"news?"'))

    assert completion.choices[0].message.content == REPLY_TEXT
    assert streamed_text(chunks) == REPLY_TEXT
    (whole,) = completion.choices[0].message.annotations
    streamed = [Annotation.model_validate(a) for c in chunks
                for a in (c.choices[0].delta.model_extra or {}).get("annotations", [])]
    assert [a.url_citation.url for a in streamed] == [whole.url_citation.url] == [CITATION["url"]]
    assert streamed[0].url_citation.title == "Acme"
    # Each citation marks where its source arrived; the text itself is untouched.
    assert streamed[0].url_citation.start_index == streamed[0].url_citation.end_index == 7
    assert whole.url_citation.start_index == whole.url_citation.end_index == len(REPLY_TEXT)


# ---------------------------------------------------------------- calls the provider ran

SERVER_TOOLS = {"tools": [{"type": "provider", "id": "anthropic.web_search_20250305",
                           "name": "web_search", "args": {}},
                          {"type": "function", "name": "get_weather", "input_schema": {"type": "object"}}]}
SEARCH_RESULT = {"type": "web_search_tool_result", "tool_use_id": "srv_1", "content": [
    {"type": "web_search_result", "url": "https://a", "title": "A", "page_age": None,
     "encrypted_content": "e"}]}


def server_tool_reply():
    return message([
        {"type": "server_tool_use", "id": "srv_1", "name": "web_search", "input": {"query": "Oslo"}},
        SEARCH_RESULT,
        {"type": "tool_use", "id": "tu_1", "name": "get_weather", "input": {"city": "Oslo"}},
    ], stop_reason="tool_use")


def server_tool_events():
    return stream_events([
        {"type": "content_block_start", "index": 0, "content_block": {
            "type": "server_tool_use", "id": "srv_1", "name": "web_search", "input": {"query": "Oslo"}}},
        {"type": "content_block_stop", "index": 0},
        {"type": "content_block_start", "index": 1, "content_block": SEARCH_RESULT},
        {"type": "content_block_stop", "index": 1},
        {"type": "content_block_start", "index": 2, "content_block": {
            "type": "tool_use", "id": "tu_1", "name": "get_weather", "input": {}}},
        {"type": "content_block_delta", "index": 2,
         "delta": {"type": "input_json_delta", "partial_json": '{"city":"Oslo"}'}},
        {"type": "content_block_stop", "index": 2},
    ], stop_reason="tool_use")


SEARCH_CALL = {"tool_call_id": "srv_1", "tool_name": "web_search", "input": {"query": "Oslo"},
               "provider_executed": True}
OWN_CALL = {"tool_call_id": "tu_1", "tool_name": "get_weather", "input": {"city": "Oslo"}}


def test_result_tool_calls_mark_the_calls_the_provider_ran(anthropic_mock):
    model = claude(anthropic_mock)
    opts = json.dumps(SERVER_TOOLS)
    script_anthropic(anthropic_mock, reply=server_tool_reply())
    assert json.loads(model.generate_text('"weather?"', opts))["tool_calls"] == [SEARCH_CALL, OWN_CALL]
    script_anthropic(anthropic_mock, events=server_tool_events())
    assert json.loads(model.consume_stream_text('"weather?"', opts))["tool_calls"] == [SEARCH_CALL, OWN_CALL]


def test_openai_shapes_offer_only_the_callers_own_calls(anthropic_mock):
    model = claude(anthropic_mock)
    opts = json.dumps(SERVER_TOOLS)
    script_anthropic(anthropic_mock, reply=server_tool_reply())
    message_out = completion_of(model.generate_text_as_openai('"weather?"', opts)).choices[0].message
    assert [(c.id, c.function.name) for c in message_out.tool_calls] == [("tu_1", "get_weather")]
    assert message_out.content.startswith("[tool result: web_search]")

    script_anthropic(anthropic_mock, events=server_tool_events())
    chunks = chunks_of(model.stream_text_as_openai('"weather?"', opts))
    calls = [call for c in chunks for call in (c.choices[0].delta.tool_calls or [])]
    assert [(call.index, call.id, call.function.name) for call in calls if call.id] == [(0, "tu_1", "get_weather")]
    assert "".join(call.function.arguments or "" for call in calls) == '{"city":"Oslo"}'
    assert chunks[-1].choices[0].finish_reason == "tool_calls"


# ---------------------------------------------------------------- the tool message of a prompt

TOOL_TURN = [
    {"role": "user", "content": "Weather in Oslo?"},
    {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "call_1",
                                       "tool_name": "get_weather", "input": {"city": "Oslo"}}]},
]


@pytest.mark.parametrize("tool_message, found", [
    ({"role": "tool", "tool_call_id": "call_1", "content": "sunny"}, "text content"),
    ({"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "call_1", "result": "sunny"},
                                  {"type": "text", "text": "also windy"}]}, 'a "text" part'),
])
@pytest.mark.parametrize("method", ["generate_text", "stream_text", "generate_text_as_openai",
                                    "stream_text_as_openai"])
def test_a_tool_message_without_tool_results_is_refused_before_sending(
        openai_mock, anthropic_mock, tool_message, found, method):
    prompt = json.dumps(TOOL_TURN + [tool_message])
    for model in (qelvo.openai("sk", "gpt-4o", openai_mock.base_url), claude(anthropic_mock)):
        with pytest.raises(qelvo.InvalidPromptError) as info:
            result = getattr(model, method)(prompt)
            if method.startswith("stream"):
                list(result)
        text = str(info.value)
        assert text.startswith(f"invalid prompt: messages[2] is a tool message with {found};")
        shape = json.loads(text[text.index("as in ") + len("as in "):])
        assert shape["role"] == "tool" and shape["content"][0]["type"] == "tool_result"
    assert openai_mock.requests() == [] and anthropic_mock.requests() == []


def test_a_server_tool_turn_continued_on_openai_leaves_the_parts_it_cannot_take(anthropic_mock, openai_mock):
    script_anthropic(anthropic_mock, reply=message([
        {"type": "text", "text": "Searching. ", "citations": None},
        {"type": "server_tool_use", "id": "srvtoolu_01", "name": "web_search", "input": {"query": "q"}},
        {"type": "web_search_tool_result", "tool_use_id": "srvtoolu_01", "content": [
            {"type": "web_search_result", "url": "https://a", "title": "A", "page_age": None,
             "encrypted_content": "e1"}]},
        {"type": "text", "text": "Found it.", "citations": None}]))
    turn = json.loads(claude(anthropic_mock).generate_text('"q"'))["response_messages"]
    prompt = [{"role": "user", "content": "q"}] + turn + [{"role": "user", "content": "And then?"}]
    result = json.loads(qelvo.openai("sk", "gpt-4o", openai_mock.base_url).generate_text(json.dumps(prompt)))
    (request,) = openai_mock.requests(OPENAI_PATH)
    # Sent as the caller's own, the call would go without its result, which OpenAI refuses.
    assert json.loads(request["body"])["messages"] == [
        {"role": "user", "content": "q"}, {"role": "assistant", "content": "Searching. Found it."},
        {"role": "user", "content": "And then?"}]
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == ["provider-executed tool parts"]


def test_the_shape_the_error_shows_is_accepted_and_sent(openai_mock):
    model = qelvo.openai("sk", "gpt-4o", openai_mock.base_url)
    model.generate_text(json.dumps(TOOL_TURN + [{"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": "call_1", "tool_name": "get_weather", "result": "sunny"}]}]))
    (request,) = openai_mock.requests(OPENAI_PATH)
    assert json.loads(request["body"])["messages"][2] == {
        "role": "tool", "content": "sunny", "tool_call_id": "call_1"}
