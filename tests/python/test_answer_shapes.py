"""Answers in a shape the call did not expect, end to end against the mocks: a JSON body answering
a stream call, odd tool-call indexes, a content that is JSON rather than text, replies without
usage. None may lose the answer, pass a failure off as success, or report a broken connection that
never happened. Every reply the mocks send in a provider's own shape is checked against that
provider's SDK types."""

import json

import pytest
from anthropic.types import Message
from cohere.v2.types.v2chat_response import V2ChatResponse as CohereChatResponse
from google.genai import types as google_types
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

NO_RETRY = json.dumps({"max_retries": 0})
CHAT_PATH = "/v1/chat/completions"
GEMINI = "/v1beta/models/gemini-2.5-flash"
VERTEX = "/v1beta1/projects/proj/locations/us-central1/publishers/google/models/gemini-2.5-flash"

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")


def parts_of(iterator):
    return [json.loads(p) for p in iterator]


def kinds(parts):
    return [next(iter(p)) for p in parts]


# ------------------------------------------------------------------ a JSON answer to a stream call

CHAT_REPLY = {
    "id": "chatcmpl-1", "object": "chat.completion", "created": 1714564800, "model": "m",
    "choices": [{"index": 0, "finish_reason": "tool_calls", "message": {
        "role": "assistant", "content": "Let me look.",
        "tool_calls": [{"id": "call_1", "type": "function",
                        "function": {"name": "lookup", "arguments": "{\"q\":\"x\"}"}}]}}],
    "usage": {"prompt_tokens": 7, "completion_tokens": 4, "total_tokens": 11},
}
ANTHROPIC_REPLY = {
    "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-sonnet-4-5",
    "content": [{"type": "thinking", "thinking": "Hm.", "signature": "sig"},
                {"type": "text", "text": "Let me look."},
                {"type": "tool_use", "id": "call_1", "name": "lookup", "input": {"q": "x"}}],
    "stop_reason": "tool_use", "stop_sequence": None,
    "usage": {"input_tokens": 7, "output_tokens": 4},
}
GEMINI_REPLY = {
    "responseId": "r-1", "modelVersion": "gemini-2.5-flash",
    "candidates": [{"index": 0, "finishReason": "STOP", "content": {"role": "model", "parts": [
        {"text": "Let me look.", "thoughtSignature": "c2ln"},
        {"functionCall": {"name": "lookup", "args": {"q": "x"}}}]}}],
    "usageMetadata": {"promptTokenCount": 7, "candidatesTokenCount": 4, "totalTokenCount": 11},
}
COHERE_REPLY = {
    "id": "gen-1", "finish_reason": "TOOL_CALL",
    "message": {"role": "assistant", "content": [{"type": "text", "text": "Let me look."}],
                "tool_calls": [{"id": "call_1", "type": "function",
                                "function": {"name": "lookup", "arguments": "{\"q\":\"x\"}"}}]},
    "usage": {"tokens": {"input_tokens": 7, "output_tokens": 4}},
}
# A gateway in front of the provider refusing the call with a 200 and a JSON body.
GATEWAY_REFUSAL = {"error": {"message": "Rate limit exceeded: free-models-per-day", "code": 429}}

ENDPOINTS = {
    "openai": ("openai_mock", CHAT_PATH, CHAT_REPLY,
               lambda m: qelvo.openai("sk", "m", m.url + "/v1")),
    "azure": ("openai_mock", "/openai/deployments/gpt-4o/chat/completions", CHAT_REPLY,
              lambda m: qelvo.azure("az-key", "", "gpt-4o", None, m.url + "/openai")),
    "xai": ("openai_mock", CHAT_PATH, CHAT_REPLY, lambda m: qelvo.xai("k", "grok-4", m.url + "/v1")),
    "mistral": ("openai_mock", CHAT_PATH, CHAT_REPLY,
                lambda m: qelvo.mistral("k", "mistral-large-latest", m.url + "/v1")),
    "anthropic": ("anthropic_mock", "/v1/messages", ANTHROPIC_REPLY,
                  lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url + "/v1/")),
    "gemini": ("google_mock", GEMINI, GEMINI_REPLY,
               lambda m: qelvo.google("key-1", "gemini-2.5-flash", m.url + "/v1beta/")),
    "vertex": ("google_mock", VERTEX, GEMINI_REPLY,
               lambda m: qelvo.vertex("tok", "proj", "us-central1", "gemini-2.5-flash",
                                      m.url + VERTEX.rsplit("/models/", 1)[0])),
    "cohere": ("cohere_mock", "/v2/chat", COHERE_REPLY,
               lambda m: qelvo.cohere("co-key", "command-a", m.base_url + "/")),
}


def test_the_whole_replies_are_the_providers_own_shapes():
    ChatCompletion.model_validate(CHAT_REPLY)
    Message.model_validate(ANTHROPIC_REPLY)
    google_types.GenerateContentResponse.model_validate(GEMINI_REPLY)
    CohereChatResponse.model_validate(COHERE_REPLY)


def endpoint(request, name):
    fixture, path, reply, make = ENDPOINTS[name]
    server = request.getfixturevalue(fixture)
    server.reset()
    return server, path, reply, make(server)


def stream_path(name, path):
    return path + ":streamGenerateContent" if name in ("gemini", "vertex") else path


def generate_path(name, path):
    return path + ":generateContent" if name in ("gemini", "vertex") else path


@pytest.mark.parametrize("name", list(ENDPOINTS))
def test_a_whole_reply_to_a_stream_call_is_its_answer_as_a_stream(request, name):
    server, path, reply, model = endpoint(request, name)
    server.script(generate_path(name, path), {"json": reply})
    generated = json.loads(model.generate_text('"hi"', NO_RETRY))
    server.script(stream_path(name, path), {"json": reply})
    parts = parts_of(model.stream_text('"hi"', NO_RETRY))
    found = kinds(parts)
    assert found[0] == "StreamStart" and found[-1] == "Finish" and "Error" not in found, found
    assert "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p) == "Let me look."
    [call] = [p["ToolCall"] for p in parts if "ToolCall" in p]
    assert call["tool_name"] == "lookup" and call["input"] == {"q": "x"}
    assert found.index("ToolInputStart") < found.index("ToolInputEnd") < found.index("ToolCall")
    # consume_stream_text gives what generate_text gives for the same body.
    server.script(stream_path(name, path), {"json": reply})
    consumed = json.loads(model.consume_stream_text('"hi"', NO_RETRY))
    for key in ("text", "finish_reason", "usage", "response_messages", "reasoning_text"):
        assert consumed[key] == generated[key], key
    assert [c["input"] for c in consumed["tool_calls"]] == [{"q": "x"}]


@pytest.mark.parametrize("name", list(ENDPOINTS))
def test_an_error_object_answering_a_stream_call_is_the_error_generate_gives(request, name):
    server, path, _, model = endpoint(request, name)
    server.script(generate_path(name, path), {"json": GATEWAY_REFUSAL})
    with pytest.raises(qelvo.APICallError) as generated:
        model.generate_text('"hi"', NO_RETRY)
    server.script(stream_path(name, path), {"json": GATEWAY_REFUSAL})
    iterator = model.stream_text('"hi"', NO_RETRY)
    with pytest.raises(qelvo.APICallError) as streamed:
        next(iterator)
    assert list(iterator) == []
    assert str(streamed.value) == str(generated.value)
    assert "Rate limit exceeded: free-models-per-day" in str(streamed.value)
    assert streamed.value.status == generated.value.status == 429
    assert streamed.value.retryable == generated.value.retryable
    assert len(server.requests()) == 2  # nothing was tried again behind the caller's back


# ------------------------------------------------------------------ odd values of a chat answer

def chunk(delta, finish_reason=None, usage=None):
    doc = {"id": "c-1", "object": "chat.completion.chunk", "created": 1714564800, "model": "m",
           "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}
    if usage is not None:
        doc["usage"] = usage
    return doc


def tool_piece(index, **piece):
    out = dict(piece)
    if index is not None:
        out["index"] = index
    return out


@pytest.mark.parametrize("index", [-1, None, 3], ids=["minus-one", "absent", "three"])
def test_a_streamed_tool_call_reads_at_any_index(openai_mock, index):
    events = [
        chunk({"role": "assistant", "tool_calls": [tool_piece(
            index, id="call_1", type="function",
            function={"name": "lookup", "arguments": ""})]}),
        chunk({"tool_calls": [tool_piece(index, function={"arguments": "{\"q\":"})]}),
        chunk({"tool_calls": [tool_piece(index, function={"arguments": "\"x\"}"})]}),
        chunk({}, "tool_calls"),
        {**chunk({}), "choices": [],
         "usage": {"prompt_tokens": 5, "completion_tokens": 3, "total_tokens": 8}},
    ]
    if index is not None:  # the SDK's type requires an index, of any integer value
        for event in events:
            ChatCompletionChunk.model_validate(event)
    openai_mock.reset()
    openai_mock.script(CHAT_PATH, {"sse": events})
    model = qelvo.openai("sk", "m", openai_mock.url + "/v1")
    parts = parts_of(model.stream_text('"hi"', NO_RETRY))
    assert "Error" not in kinds(parts), parts
    [call] = [p["ToolCall"] for p in parts if "ToolCall" in p]
    assert (call["tool_call_id"], call["tool_name"], call["input"]) == ("call_1", "lookup",
                                                                       {"q": "x"})
    finish = parts[-1]["Finish"]
    assert finish["finish_reason"] == {"unified": "tool-calls", "raw": "tool_calls"}
    assert finish["usage"]["input_tokens"]["total"] == 5
    assert finish["usage"]["output_tokens"]["total"] == 3


@pytest.mark.parametrize("content, text", [
    ({"city": "Paris", "population": 2100000}, '{"city":"Paris","population":2100000}'),
    ([{"city": "Paris"}, {"city": "Lyon"}], '[{"city":"Paris"},{"city":"Lyon"}]'),
    ([{"type": "text", "text": "Hello"}, {"type": "text", "text": " there"}], "Hello there"),
], ids=["object", "array", "text-parts"])
def test_a_content_given_as_json_is_the_answers_text(openai_mock, content, text):
    # Cloudflare Workers AI answers a JSON-schema request with the object itself as the content.
    reply = {"id": "c-1", "object": "chat.completion", "created": 1714564800, "model": "m",
             "choices": [{"index": 0, "finish_reason": "stop",
                          "message": {"role": "assistant", "content": content}}],
             "usage": {"prompt_tokens": 5, "completion_tokens": 9, "total_tokens": 14}}
    openai_mock.reset()
    openai_mock.script(CHAT_PATH, {"json": reply})
    model = qelvo.openai("sk", "m", openai_mock.url + "/v1")
    result = json.loads(model.generate_text('"hi"', NO_RETRY))
    assert result["text"] == text
    if isinstance(content, dict):
        schema = {"response_format": {"Json": {"name": "city", "schema": {"type": "object"}}}}
        obj = json.loads(model.generate_object('"hi"', json.dumps(schema)))
        assert obj["object"] == content


CHAT_WITHOUT_USAGE = {"id": "c-1", "object": "chat.completion", "created": 1714564800, "model": "m",
                      "choices": [{"index": 0, "finish_reason": "stop",
                                   "message": {"role": "assistant", "content": "Hi!"}}]}


@pytest.mark.parametrize("usage, input_total, output_total", [
    (None, None, None),
    ({"prompt_tokens": 5}, 5, None),
    ({"completion_tokens": 3, "completion_tokens_details": {"reasoning_tokens": 1}}, None, 3),
], ids=["absent", "prompt only", "completion only"])
@pytest.mark.parametrize("make", [
    lambda m: qelvo.openai("sk", "m", m.url + "/v1"),
    lambda m: qelvo.mistral("k", "mistral-large-latest", m.url + "/v1"),
], ids=["openai", "mistral"])
def test_a_chat_reply_without_its_counts_is_whole(openai_mock, make, usage, input_total,
                                                 output_total):
    reply = dict(CHAT_WITHOUT_USAGE, **({} if usage is None else {"usage": usage}))
    if usage is None:  # the SDK's usage type has every count; a partial one is not its shape
        ChatCompletion.model_validate(reply)
    openai_mock.reset()
    openai_mock.script(CHAT_PATH, {"json": reply})
    result = json.loads(make(openai_mock).generate_text('"hi"', NO_RETRY))
    assert result["text"] == "Hi!"
    assert result["finish_reason"]["unified"] == "stop"
    assert result["usage"]["input_tokens"]["total"] == input_total
    assert result["usage"]["output_tokens"]["total"] == output_total


@pytest.mark.parametrize("usage, input_total, output_total", [
    ({"billed_units": {"input_tokens": 5, "output_tokens": 2}}, None, None),
    ({"tokens": {"input_tokens": 5}}, 5, None),
    (None, None, None),
], ids=["no tokens", "partial tokens", "no usage"])
def test_a_cohere_reply_without_its_counts_is_whole(cohere_mock, usage, input_total,
                                                   output_total):
    reply = {"id": "gen-1", "finish_reason": "COMPLETE",
             "message": {"role": "assistant", "content": [{"type": "text", "text": "Hi!"}]}}
    if usage is not None:
        reply["usage"] = usage
    CohereChatResponse.model_validate(reply)
    cohere_mock.reset()
    cohere_mock.script("/v2/chat", {"json": reply})
    model = qelvo.cohere("co-key", "command-a", cohere_mock.base_url + "/")
    result = json.loads(model.generate_text('"hi"', NO_RETRY))
    assert result["text"] == "Hi!"
    assert result["usage"]["input_tokens"]["total"] == input_total
    assert result["usage"]["output_tokens"]["total"] == output_total
