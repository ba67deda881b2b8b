"""Tool calls of OpenAI-compatible replies as other services send them, end to end against the
chat-completions mock: a call without parameters may come without any "arguments" member."""

import json

from openai.types.chat import ChatCompletionChunk

import qelvo
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import fresh_fixture, mock_fixture

PATH = "/v1/chat/completions"


mock = mock_fixture(OpenAIMock)


fresh = fresh_fixture()


def model(mock):
    return qelvo.openai("sk-test", "openrouter/auto", base_url=mock.url + "/v1")


def completion(tool_calls):
    # OpenRouter's shape; the openai SDK's own reply type wants "arguments", so it is not checked
    # here (the stream chunks below are).
    return {"id": "gen-1", "object": "chat.completion", "created": 1714564800, "model": "openrouter/auto",
            "choices": [{"index": 0, "finish_reason": "tool_calls",
                         "message": {"role": "assistant", "content": None, "tool_calls": tool_calls}}],
            "usage": {"prompt_tokens": 5, "completion_tokens": 3, "total_tokens": 8}}


def chunk(delta, finish_reason=None):
    return {"id": "gen-1", "object": "chat.completion.chunk", "created": 1714564800,
            "model": "openrouter/auto",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}


CALLS = [{"id": "call_1", "type": "function", "function": {"name": "find"}},
         {"id": "call_2", "type": "function", "function": {"name": "get", "arguments": '{"a":1}'}}]


def test_a_call_without_arguments_has_an_empty_object_as_input(mock):
    mock.script(PATH, {"json": completion(CALLS)})
    result = json.loads(model(mock).generate_text('"go"'))
    assert [(c["tool_call_id"], c["tool_name"], c["input"]) for c in result["tool_calls"]] == [
        ("call_1", "find", {}), ("call_2", "get", {"a": 1})]


def test_a_streamed_call_without_arguments_has_an_empty_object_as_input(mock):
    chunks = [chunk({"role": "assistant", "tool_calls": [dict(CALLS[0], index=0)]}),
              chunk({"tool_calls": [dict(CALLS[1], index=1)]}),
              chunk({}, "tool_calls")]
    for c in chunks:
        ChatCompletionChunk.model_validate(c)
    mock.script(PATH, {"sse": chunks})
    parts = [json.loads(p) for p in model(mock).stream_text('"go"')]
    calls = [p["ToolCall"] for p in parts if "ToolCall" in p]
    assert [(c["tool_call_id"], c["input"]) for c in calls] == [("call_1", {}), ("call_2", {"a": 1})]
