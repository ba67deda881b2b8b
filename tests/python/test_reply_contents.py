"""What a provider says in its reply reaches the caller, in the native result, the stream and the
OpenAI-shaped outputs: a refusal is a content-filter finish with its text kept, cache counts under
a provider's own names are the cache read, and xAI's logprobs are kept where OpenAI's are. Every
reply and chunk the mocks send is checked against the provider SDK's types first."""

import json

import pydantic
import pytest
from anthropic.types import Message, RawMessageStreamEvent
from cohere.v2.types.v2chat_response import V2ChatResponse
from cohere.v2.types.v2chat_stream_response import V2ChatStreamResponse
from openai.types.chat import ChatCompletion, ChatCompletionChunk

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock, message, stream_events, text_block_events
from mocks.cohere_mock import CohereMock, chat_reply, text_events
from mocks.scripted_server import mock_fixture

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

ANTHROPIC_EVENT = pydantic.TypeAdapter(RawMessageStreamEvent)
COHERE_EVENT = pydantic.TypeAdapter(V2ChatStreamResponse)

# The chat-completions endpoints, each with the member of the provider metadata it writes.
CHAT = {
    "openai": (lambda m: qelvo.openai("sk", "gpt-4o", m.base_url), "openai"),
    "azure": (lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai"), "openai"),
    "deepseek": (lambda m: qelvo.deepseek("k", "deepseek-chat", m.base_url), "openai"),
    "xai": (lambda m: qelvo.xai("k", "grok-4", m.base_url + "/"), "xai"),
}


def completion(message, usage=None, **choice):
    reply = {
        "id": "chatcmpl-1", "object": "chat.completion", "created": 1735787045, "model": "m",
        "choices": [{"index": 0, "message": dict(role="assistant", **message),
                     "logprobs": None, "finish_reason": "stop", **choice}],
        "usage": usage or {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13},
    }
    ChatCompletion.model_validate(reply)
    return {"json": reply}


def chunk(delta, finish=None, **choice):
    return {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1735787045,
            "model": "m", "choices": [{"index": 0, "delta": delta, "logprobs": None,
                                       "finish_reason": finish, **choice}]}


def events(chunks, usage=None):
    tail = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1735787045,
            "model": "m", "choices": [],
            "usage": usage or {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13}}
    chunks = chunks + [tail]
    for c in chunks:
        ChatCompletionChunk.model_validate(c)
    return {"events": [json.dumps(c) for c in chunks] + ["[DONE]"]}


def finish_of(stream):
    (finish,) = [json.loads(p)["Finish"] for p in stream if "Finish" in json.loads(p)]
    return finish


def openai_chunks(stream):
    return [ChatCompletionChunk.model_validate_json(c) for c in stream]


# ---------------------------------------------------------------- refusals

REFUSAL = "I'm sorry, I can't help with that."
# OpenAI's refusal: no content, the refusal text, finish "stop"; streamed in refusal pieces.
REFUSED = completion({"content": None, "refusal": REFUSAL, "annotations": []})
REFUSED_STREAM = events([
    chunk({"role": "assistant", "content": None, "refusal": ""}),
    chunk({"refusal": "I'm sorry, "}),
    chunk({"refusal": "I can't help with that."}),
    chunk({}, "stop"),
])


@pytest.mark.parametrize("provider", CHAT)
def test_a_chat_refusal_is_a_content_filter_finish_with_its_text(chat_mock, provider):
    make, member = CHAT[provider]
    model = make(chat_mock)
    content_filter = {"unified": "content-filter", "raw": "stop"}

    chat_mock.script(REFUSED)
    result = json.loads(model.generate_text('"hi"'))
    assert (result["text"], result["finish_reason"]) == ("", content_filter)
    assert result["provider_metadata"][member]["refusal"] == REFUSAL
    shaped = ChatCompletion.model_validate_json(model.generate_text_as_openai('"hi"'))
    message = shaped.choices[0].message
    assert (message.refusal, message.content) == (REFUSAL, None)
    assert shaped.choices[0].finish_reason == "content_filter"

    chat_mock.script(REFUSED_STREAM)
    finish = finish_of(model.stream_text('"hi"'))
    assert finish["finish_reason"] == content_filter
    assert finish["provider_metadata"][member]["refusal"] == REFUSAL
    aggregated = json.loads(model.consume_stream_text('"hi"'))
    assert (aggregated["text"], aggregated["finish_reason"]) == ("", content_filter)
    chunks = openai_chunks(model.stream_text_as_openai('"hi"'))
    assert [c.choices[0].delta.refusal for c in chunks if c.choices[0].delta.refusal] == [REFUSAL]
    assert chunks[-1].choices[0].finish_reason == "content_filter"


def test_a_chat_answer_without_a_refusal_is_as_before(chat_mock):
    # OpenAI sends "refusal": null on every answer, and an empty piece opens every stream.
    model = qelvo.openai("sk", "gpt-4o", chat_mock.base_url)
    chat_mock.script(completion({"content": "Hi!", "refusal": None, "annotations": []}))
    result = json.loads(model.generate_text('"hi"'))
    assert result["finish_reason"] == {"unified": "stop", "raw": "stop"}
    assert "refusal" not in result["provider_metadata"]["openai"]
    assert ChatCompletion.model_validate_json(model.generate_text_as_openai('"hi"')).choices[
        0].message.refusal is None
    chat_mock.script(events([chunk({"role": "assistant", "content": "", "refusal": None}),
                             chunk({"content": "Hi!"}), chunk({}, "stop")]))
    assert finish_of(model.stream_text('"hi"'))["finish_reason"] == {"unified": "stop", "raw": "stop"}
    chunks = openai_chunks(model.stream_text_as_openai('"hi"'))
    assert all(c.choices[0].delta.refusal is None for c in chunks)


def test_an_anthropic_refusal_is_a_content_filter_finish(anthropic_mock):
    model = qelvo.anthropic("k", "claude-sonnet-4-5", anthropic_mock.url)
    content_filter = {"unified": "content-filter", "raw": "refusal"}
    stream = stream_events(text_block_events(0, ["I can't"]), stop_reason="refusal")
    for event in stream:
        if event["type"] != "ping":
            ANTHROPIC_EVENT.validate_python(event)
    reply = message([{"type": "text", "text": "I can't", "citations": None}], stop_reason="refusal")
    Message.model_validate(reply)

    anthropic_mock.script("/v1/messages", {"json": reply})
    assert json.loads(model.generate_text('"hi"'))["finish_reason"] == content_filter
    anthropic_mock.script("/v1/messages", {"events": stream})
    assert finish_of(model.stream_text('"hi"'))["finish_reason"] == content_filter
    chunks = openai_chunks(model.stream_text_as_openai('"hi"'))
    assert chunks[-1].choices[0].finish_reason == "content_filter"


# ---------------------------------------------------------------- cache counts

def test_deepseeks_cache_hits_are_the_cache_read(chat_mock):
    # DeepSeek counts its cache in prompt_cache_hit_tokens and prompt_cache_miss_tokens.
    usage = {"prompt_tokens": 100, "completion_tokens": 4, "total_tokens": 104,
             "prompt_cache_hit_tokens": 64, "prompt_cache_miss_tokens": 36,
             "completion_tokens_details": {"reasoning_tokens": 0}}
    model = qelvo.deepseek("k", "deepseek-chat", chat_mock.base_url)
    counted = {"total": 100, "no_cache": 36, "cache_read": 64}

    chat_mock.script(completion({"content": "Hi!"}, usage))
    result = json.loads(model.generate_text('"hi"'))
    assert result["usage"]["input_tokens"] == counted
    assert result["usage"]["raw"] == usage
    shaped = ChatCompletion.model_validate_json(model.generate_text_as_openai('"hi"'))
    assert shaped.usage.prompt_tokens_details.cached_tokens == 64

    chat_mock.script(events([chunk({"role": "assistant", "content": "Hi!"}), chunk({}, "stop")],
                            usage))
    assert finish_of(model.stream_text('"hi"'))["usage"]["input_tokens"] == counted


def test_cohere_cached_tokens_are_the_cache_read(cohere_mock):
    model = qelvo.cohere("co", "command-a", cohere_mock.base_url)
    reply = chat_reply("Hi!")
    reply["usage"]["cached_tokens"] = 6  # of the 8 input tokens
    V2ChatResponse.model_validate(reply)
    stream = text_events(["Hi!"])
    stream[-1]["delta"]["usage"]["cached_tokens"] = 6
    for event in stream:
        COHERE_EVENT.validate_python(event)
    counted = {"total": 8, "no_cache": 2, "cache_read": 6}

    cohere_mock.script("/v2/chat", {"json": reply})
    assert json.loads(model.generate_text('"hi"'))["usage"]["input_tokens"] == counted
    cohere_mock.script("/v2/chat", {"sse": stream})
    assert finish_of(model.stream_text('"hi"'))["usage"]["input_tokens"] == counted


# ---------------------------------------------------------------- logprobs

def token(text, logprob):
    return {"token": text, "logprob": logprob, "bytes": list(text.encode()),
            "top_logprobs": [{"token": text, "logprob": logprob, "bytes": list(text.encode())}]}


HI, THERE = token("Hi", -0.1), token(" there", -0.5)


@pytest.mark.parametrize("provider", ["openai", "xai"])
def test_logprobs_are_kept_in_the_metadata_and_the_openai_shape(chat_mock, provider):
    make, member = CHAT[provider]
    model = make(chat_mock)
    opts = json.dumps({"provider_options": {member: {"logprobs": True}}})
    tokens = [HI, THERE]

    chat_mock.script(completion({"content": "Hi there"},
                                logprobs={"content": tokens, "refusal": None}))
    result = json.loads(model.generate_text('"hi"', opts))
    assert chat_mock.requests()[0]["body"]["logprobs"] is True
    assert result["provider_metadata"][member]["logprobs"] == tokens
    shaped = ChatCompletion.model_validate_json(model.generate_text_as_openai('"hi"', opts))
    assert [t.model_dump() for t in shaped.choices[0].logprobs.content] == tokens

    # Each chunk gives the logprobs of its own tokens: the stream's are all of them.
    chat_mock.script(events([
        chunk({"role": "assistant", "content": "Hi"}, logprobs={"content": [HI], "refusal": None}),
        chunk({"content": " there"}, logprobs={"content": [THERE], "refusal": None}),
        chunk({}, "stop"),
    ]))
    assert finish_of(model.stream_text('"hi"', opts))["provider_metadata"][member]["logprobs"] == tokens
