"""A stream cut inside a tool call's arguments hands out no call: its input parts and its end stay,
then the Error and the Finish (a call whose arguments all came before the cut is kept). The same stream left whole hands out the call, so each row shows
that the cut, and nothing else, is what holds the call back. Also: a chat-completions tool-call
index of any size is an index like any other."""

import json

import pytest
from anthropic.types import ErrorResponse, RawMessageStreamEvent
from cohere.v2.types.v2chat_stream_response import V2ChatStreamResponse
from mistralai.client import models as mm
from openai.types.chat import ChatCompletionChunk
from pydantic import TypeAdapter

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.cohere_mock import CohereMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

chat_mock = mock_fixture(OpenAIMock, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

CHAT_PATH = "/v1/chat/completions"
NO_RETRY = json.dumps({"max_retries": 0})


def chat_chunk(delta, finish_reason=None, **extra):
    return {"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800, "model": "m",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}], **extra}


# The chat-completions services send a call's arguments in pieces keyed by its index.
OPENAI_CUT = [
    chat_chunk({"role": "assistant", "tool_calls": [
        {"index": 0, "id": "call_1", "type": "function",
         "function": {"name": "f", "arguments": ""}}]}),
    chat_chunk({"tool_calls": [{"index": 0, "function": {"arguments": '{"a": '}}]}),
]
OPENAI_REST = [chat_chunk({"tool_calls": [{"index": 0, "function": {"arguments": "1}"}}]}),
               chat_chunk({}, "tool_calls")]

# Mistral sends a call whole in one chunk; one whose arguments came cut waits for the rest.
MISTRAL_CUT = [chat_chunk({"role": "assistant", "tool_calls": [
    {"id": "call_1", "type": "function", "function": {"name": "f", "arguments": '{"a": '}}]})]
MISTRAL_REST = [chat_chunk({"tool_calls": [
    {"id": "call_1", "type": "function", "function": {"name": "f", "arguments": "1}"}}]}),
    chat_chunk({}, "tool_calls")]

COHERE_CUT = [
    {"type": "message-start", "id": "resp-1", "delta": {"message": {"role": "assistant"}}},
    {"type": "tool-call-start", "index": 0, "delta": {"message": {"tool_calls": {
        "id": "call_1", "type": "function", "function": {"name": "f", "arguments": '{"a": '}}}}},
]
COHERE_REST = [
    {"type": "tool-call-delta", "index": 0,
     "delta": {"message": {"tool_calls": {"function": {"arguments": "1}"}}}}},
    {"type": "tool-call-end", "index": 0},
    {"type": "message-end", "delta": {"finish_reason": "TOOL_CALL",
                                      "usage": {"tokens": {"input_tokens": 1, "output_tokens": 1}}}},
]

ANTHROPIC_CUT = [
    {"type": "message_start", "message": {
        "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-sonnet-4-5",
        "content": [], "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": 3, "output_tokens": 1}}},
    {"type": "content_block_start", "index": 0,
     "content_block": {"type": "tool_use", "id": "call_1", "name": "f", "input": {}}},
    {"type": "content_block_delta", "index": 0,
     "delta": {"type": "input_json_delta", "partial_json": '{"a": '}},
]
ANTHROPIC_REST = [
    {"type": "content_block_delta", "index": 0,
     "delta": {"type": "input_json_delta", "partial_json": "1}"}},
    {"type": "content_block_stop", "index": 0},
    {"type": "message_delta", "delta": {"stop_reason": "tool_use", "stop_sequence": None},
     "usage": {"output_tokens": 2}},
    {"type": "message_stop"},
]

CHAT_ERROR_EVENT = {"error": {"message": "overloaded", "type": "server_error"}}


def chat_model(make):
    return lambda m: make(m.url + "/v1")


# provider: (mock fixture, model, path, the stream up to the cut, its rest, how it is cut)
PROVIDERS = {
    "openai": ("chat_mock", chat_model(lambda url: qelvo.openai("sk", "m", url)), CHAT_PATH,
               OPENAI_CUT, OPENAI_REST, "sse"),
    "xai": ("chat_mock", chat_model(lambda url: qelvo.xai("k", "grok-4", url)), CHAT_PATH,
            OPENAI_CUT, OPENAI_REST, "sse"),
    "mistral": ("chat_mock", chat_model(lambda url: qelvo.mistral("k", "mistral-small", url)),
                CHAT_PATH, MISTRAL_CUT, MISTRAL_REST, "sse"),
    "cohere": ("cohere_mock", lambda m: qelvo.cohere("k", "command-a", m.base_url + "/"),
               "/v2/chat", COHERE_CUT, COHERE_REST, "sse"),
    "anthropic": ("anthropic_mock",
                  lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url + "/v1/"),
                  "/v1/messages", ANTHROPIC_CUT, ANTHROPIC_REST, "events"),
}

# The provider's own error event.
ERROR_EVENTS = {
    "openai": CHAT_ERROR_EVENT, "xai": CHAT_ERROR_EVENT, "mistral": CHAT_ERROR_EVENT,
    "cohere": {"type": "error", "message": "overloaded"},
    "anthropic": {"type": "error", "error": {"type": "overloaded_error", "message": "overloaded"}},
}

# How a stream ends early: the body ends, the connection drops mid-body, the provider's error.
CUTS = {
    "closed": lambda provider, key, events: {key: events, "done": False},
    "dropped": lambda provider, key, events: {key: events, "done": False, "cut": True},
    "error event": lambda provider, key, events: {key: events + [ERROR_EVENTS[provider]],
                                                  "done": False},
}

CASES = [(p, c) for p in PROVIDERS for c in CUTS]


def stream(request, provider, reply):
    fixture, make, path, *_ = PROVIDERS[provider]
    server = request.getfixturevalue(fixture)
    server.reset()
    server.script(path, reply)
    return [json.loads(p) for p in make(server).stream_text('"hi"', NO_RETRY)]


def kinds(parts):
    return [next(iter(p)) for p in parts]


def test_the_official_types_take_the_streams():
    for chunk in OPENAI_CUT + OPENAI_REST:
        ChatCompletionChunk.model_validate(chunk)
    for chunk in MISTRAL_CUT + MISTRAL_REST:
        mm.CompletionChunk.model_validate(chunk)
    for event in ANTHROPIC_CUT + ANTHROPIC_REST:
        TypeAdapter(RawMessageStreamEvent).validate_python(event)
    ErrorResponse.model_validate(ERROR_EVENTS["anthropic"])
    for event in COHERE_CUT + COHERE_REST:
        TypeAdapter(V2ChatStreamResponse).validate_python(event)


@pytest.mark.parametrize("provider, cut", CASES, ids=[f"{p}-{c}" for p, c in CASES])
def test_a_call_cut_inside_its_arguments_is_not_handed_out(request, provider, cut):
    _, _, _, events, _, key = PROVIDERS[provider]
    reply = CUTS[cut](provider, key, events)
    parts = stream(request, provider, reply)
    names = kinds(parts)
    assert "ToolCall" not in names, names
    start = names.index("ToolInputStart")
    deltas = [p["ToolInputDelta"]["delta"] for p in parts if "ToolInputDelta" in p]
    assert "".join(deltas) == '{"a": '
    # The call's input block is ended, then the failure, then the one Finish.
    assert names[-3:] == ["ToolInputEnd", "Error", "Finish"], names
    call_id = parts[start]["ToolInputStart"]["id"]
    assert parts[-3]["ToolInputEnd"]["id"] == call_id


@pytest.mark.parametrize("provider", list(PROVIDERS))
def test_the_same_call_left_whole_is_handed_out(request, provider):
    _, _, _, events, rest, key = PROVIDERS[provider]
    parts = stream(request, provider, {key: events + rest})
    names = kinds(parts)
    assert names.count("ToolCall") == 1 and "Error" not in names, names
    call = parts[names.index("ToolCall")]["ToolCall"]
    assert call["input"] == {"a": 1} and call["tool_name"] == "f"
    assert names.index("ToolInputEnd") < names.index("ToolCall")


WHOLE_BEFORE_THE_CUT = {
    "openai": OPENAI_CUT[:1] + [chat_chunk({"tool_calls": [
        {"index": 0, "function": {"arguments": '{"a": 1}'}}]})],
    "cohere": COHERE_CUT[:1] + [{"type": "tool-call-start", "index": 0, "delta": {"message": {
        "tool_calls": {"id": "call_1", "type": "function",
                       "function": {"name": "f", "arguments": '{"a": 1}'}}}}}],
}


@pytest.mark.parametrize("provider", list(WHOLE_BEFORE_THE_CUT))
def test_a_call_whose_arguments_came_whole_before_the_cut_is_kept(request, provider):
    # No end of the call came, but all of its arguments did: the call is the model's, and the
    # Error after it says the answer is not whole.
    key = PROVIDERS[provider][5]
    parts = stream(request, provider, {key: WHOLE_BEFORE_THE_CUT[provider], "done": False})
    names = kinds(parts)
    assert names[-4:] == ["ToolInputEnd", "ToolCall", "Error", "Finish"], names
    assert parts[-3]["ToolCall"]["input"] == {"a": 1}


def test_calls_ended_before_the_cut_are_kept(chat_mock):
    # The finish reason ends the calls: a stream cut after it (before its usage and end marker)
    # still hands them out, and ends cleanly, as the answer was whole.
    chat_mock.reset()
    chat_mock.script(CHAT_PATH, {"sse": OPENAI_CUT + OPENAI_REST, "done": False})
    parts = [json.loads(p) for p in qelvo.openai("sk", "m", chat_mock.url + "/v1").stream_text(
        '"hi"', NO_RETRY)]
    names = kinds(parts)
    assert names.count("ToolCall") == 1 and "Error" not in names, names


INDICES = [0, 2**63, 2**64 + 5]


def test_a_tool_call_index_of_any_size_is_an_index(chat_mock):
    # Each index is its own call: their pieces interleave, and the usage after them is kept.
    chunks = [chat_chunk({"role": "assistant", "tool_calls": [
        {"index": index, "id": f"call_{n}", "type": "function",
         "function": {"name": f"f{n}", "arguments": '{"n": '}}]}) for n, index in enumerate(INDICES)]
    chunks += [chat_chunk({"tool_calls": [{"index": index, "function": {"arguments": f"{n}}}"}}]})
               for n, index in enumerate(INDICES)]
    chunks += [chat_chunk({}, "tool_calls"),
               {"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800, "model": "m",
                "choices": [], "usage": {"prompt_tokens": 7, "completion_tokens": 3,
                                         "total_tokens": 10}}]
    for chunk in chunks:
        ChatCompletionChunk.model_validate(chunk)
    chat_mock.reset()
    chat_mock.script(CHAT_PATH, {"sse": chunks})
    model = qelvo.openai("sk", "m", chat_mock.url + "/v1")
    parts = [json.loads(p) for p in model.stream_text('"hi"', NO_RETRY)]
    names = kinds(parts)
    assert "Error" not in names, parts
    calls = [p["ToolCall"] for p in parts if "ToolCall" in p]
    assert [(c["tool_call_id"], c["tool_name"], c["input"]) for c in calls] == [
        (f"call_{n}", f"f{n}", {"n": n}) for n in range(len(INDICES))]
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"]["unified"] == "tool-calls"
    assert finish["usage"]["input_tokens"]["total"] == 7
    assert finish["usage"]["output_tokens"]["total"] == 3

    # The collected answer holds the same calls.
    chat_mock.script(CHAT_PATH, {"sse": chunks})
    result = json.loads(model.consume_stream_text('"hi"', NO_RETRY))
    assert [c["input"] for c in result["tool_calls"]] == [{"n": n} for n in range(len(INDICES))]


@pytest.mark.parametrize("index", [1.5, "0"], ids=["fraction", "text"])
def test_an_index_that_is_no_integer_still_fails_the_stream(chat_mock, index):
    chunk = chat_chunk({"tool_calls": [{"index": index, "id": "c", "type": "function",
                                        "function": {"name": "f", "arguments": "{}"}}]})
    chat_mock.reset()
    chat_mock.script(CHAT_PATH, {"sse": [chunk, chat_chunk({}, "tool_calls")]})
    parts = [json.loads(p) for p in qelvo.openai("sk", "m", chat_mock.url + "/v1").stream_text(
        '"hi"', NO_RETRY)]
    names = kinds(parts)
    assert names[-2:] == ["Error", "Finish"] and "ToolCall" not in names, names
