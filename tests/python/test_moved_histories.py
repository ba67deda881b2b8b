"""A conversation moved to another provider still goes through. Each source answers, against its
mock, what that provider returns beside a tool call (text, its reasoning where it gives any, sources
where the reply carries them, Gemini's and Vertex's file); the answer's `response_messages` and the
call's result then go to every target. In each cell the call goes through, the body passes the
target SDK's types, the call and its result carry one id in the target's form, no signature of
another maker is sent, and every part of the moved turn is in the body or named by a warning."""

import json
import re

import pytest
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletionChunk

import qelvo
from chat_script_server import ChatScriptServer
from mocks import anthropic_mock
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from test_final_answer_after_tools import (ASK, CITY, PROVIDERS, WEATHER, Anthropic, Gemini,
                                           completion, registry, tool_message)
from test_moved_signatures import (SIGNATURES, THOUGHT, DeepSeek, Gemini3, SignedBedrock,
                                   ThinkingAnthropic, Vertex3, call_options)
from test_moved_tool_call_ids import (CLAUDE_IDS, MISTRAL_IDS, anthropic_ids, bedrock_ids,
                                      chat_ids)

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock_server = mock_fixture(AnthropicMock, name="anthropic_mock_server")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock_server = mock_fixture(BedrockMock, name="bedrock_mock_server")
cohere_mock_server = mock_fixture(CohereMock, name="cohere_mock_server")

SAID = "Let me look that up."
PLAN = "I will look up the weather."
IMAGE = "iVBORw0KGgoAAAANSUhEUgAAAAE="
SITE = "https://example.com/paris"


def chat_call(**message):
    return completion({"content": SAID, **message, "tool_calls": [{
        "id": "call_AbC123xyz789LMNOPqrs01", "type": "function",
        "function": {"name": "weather", "arguments": json.dumps(CITY)}}]}, "tool_calls")


CITED = {"annotations": [{"type": "url_citation", "url_citation": {
    "start_index": 0, "end_index": 6, "title": "Paris", "url": SITE}}]}


class Source:
    """A source provider: the model it answers by, and its answer in that provider's shape."""

    def __init__(self, provider, answer):
        self.provider, self.answer = provider, answer


def google_answer(p):
    thought, call = SIGNATURES[p.source]
    doc = p.reply([
        {"text": THOUGHT, "thought": True, "thoughtSignature": thought},
        {"text": SAID},
        {"inlineData": {"mimeType": "image/png", "data": IMAGE}},
        {"functionCall": {"id": p.source + "-1", "name": "weather", "args": CITY},
         "thoughtSignature": call}])
    doc["candidates"][0]["groundingMetadata"] = {
        "groundingChunks": [{"web": {"uri": SITE, "title": "Paris"}}]}
    return {"json": doc}


def claude_answer(p):
    return p.reply(anthropic_mock.message([
        {"type": "thinking", "thinking": THOUGHT, "signature": SIGNATURES["anthropic"][0]},
        {"type": "text", "text": SAID, "citations": None},
        {"type": "tool_use", "id": "toolu_01A09q90qw90lq917835lq9", "name": "weather",
         "input": CITY}], stop_reason="tool_use"))


class ThinkingAnthropicAws(ThinkingAnthropic):
    def model(self, mock):
        return qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/")


def bedrock_answer(p):
    return p.reply([
        {"reasoningContent": {"reasoningText": {"text": THOUGHT,
                                                "signature": SIGNATURES["bedrock"][0]}}},
        {"text": SAID},
        {"toolUse": {"toolUseId": "tooluse_kZJMlvQmRJ6eAyJE5GIl7Q", "name": "weather",
                     "input": CITY}}], "tool_use")


def cohere_answer(p):
    return p.reply({**p.tool_call()["json"], "message": {
        "role": "assistant", "tool_plan": PLAN, "tool_calls": [{
            "id": "weather_abc123_0", "type": "function",
            "function": {"name": "weather", "arguments": json.dumps(CITY)}}]}})


def mistral_answer():
    """A Magistral reply: its thinking is a chunk of the content, checked by Mistral's SDK."""
    doc = {"id": "r1", "object": "chat.completion", "created": 1, "model": "m",
           "choices": [{"index": 0, "finish_reason": "tool_calls", "message": {
               "role": "assistant", "content": [
                   {"type": "thinking", "thinking": [{"type": "text", "text": THOUGHT}]},
                   {"type": "text", "text": SAID}],
               "tool_calls": [{"id": "abcDEF123", "type": "function", "function": {
                   "name": "weather", "arguments": json.dumps(CITY)}}]}}],
           "usage": {"prompt_tokens": 5, "completion_tokens": 3, "total_tokens": 8}}
    mistral_models.ChatCompletionResponse.model_validate(doc)
    return {"json": doc}


SOURCES = {
    "openai": Source(PROVIDERS["openai"], lambda p: chat_call(**CITED)),
    "azure": Source(PROVIDERS["azure"], lambda p: chat_call(**CITED)),
    "deepseek": Source(DeepSeek(), lambda p: chat_call(reasoning_content=THOUGHT)),
    "groq": Source(PROVIDERS["groq"], lambda p: chat_call(reasoning=THOUGHT)),
    "togetherai": Source(PROVIDERS["togetherai"], lambda p: chat_call(reasoning=THOUGHT)),
    "xai": Source(PROVIDERS["xai"], lambda p: chat_call(reasoning_content=THOUGHT)),
    "mistral": Source(PROVIDERS["mistral"], lambda p: mistral_answer()),
    "cohere": Source(PROVIDERS["cohere"], cohere_answer),
    "anthropic": Source(ThinkingAnthropic(), claude_answer),
    "anthropic_aws": Source(ThinkingAnthropicAws(), claude_answer),
    "bedrock": Source(SignedBedrock(), bedrock_answer),
    "gemini": Source(Gemini3(), google_answer),
    "vertex": Source(Vertex3(), google_answer),
}

# Who made a source's signatures: Claude's go to Claude on each of its hosts.
MAKER = {"anthropic": "claude", "anthropic_aws": "claude", "bedrock": "claude",
         "gemini": "gemini", "vertex": "vertex"}
SIGNED = {**SIGNATURES, "anthropic_aws": SIGNATURES["anthropic"]}


def gemini_ids(body):
    parts = [part for content in body["contents"] for part in content["parts"]]
    return ([p["functionCall"].get("id") for p in parts if "functionCall" in p],
            [p["functionResponse"].get("id") for p in parts if "functionResponse" in p])


def target_ids(target):
    """How the target's body names its calls and results, and the ids it takes."""
    p = PROVIDERS[target]
    if isinstance(p, Gemini):
        return gemini_ids, re.compile(r".+")
    if isinstance(p, Anthropic):
        return anthropic_ids, CLAUDE_IDS
    if target == "bedrock":
        return bedrock_ids, CLAUDE_IDS
    return chat_ids, MISTRAL_IDS if target == "mistral" else re.compile(r".+")


def moved_turn(request, source):
    """The source's answer and the history it gives: the question, its turn, the call's result."""
    s = SOURCES[source]
    mock = request.getfixturevalue(s.provider.mock)
    s.provider.script(mock, s.answer(s.provider))
    answer = json.loads(s.provider.model(mock).generate_text(json.dumps([ASK]),
                                                             call_options(s.provider)))
    (call,) = answer["tool_calls"]
    return answer, [ASK, *answer["response_messages"], tool_message(call)]


# Each kind of moved part: what of it must reach the body, and the words a warning names it by.
KINDS = {"text": ("text", ("text",)), "reasoning": ("text", ("reasoning", "thinking")),
         "file_base64": ("data", ("file",))}


def named(part, warnings):
    """Whether a warning names this kind of part of the moved turn (prompt index 1)."""
    words = KINDS[part["type"]][1]
    return any("prompt index 1" in w and any(word in w for word in words)
               for w in map(json.dumps, warnings))


def sent_to(request, t, history):
    """The result of target `t` for `history` and the body it was sent, checked by its SDK's
    types."""
    mock = request.getfixturevalue(t.mock)
    t.script(mock, t.words(False))
    result = json.loads(t.model(mock).generate_text(json.dumps(history),
                                                    json.dumps({"tools": [WEATHER]})))
    (body,) = t.bodies(mock)
    t.check(body)
    return result, body


@pytest.mark.parametrize("target", list(PROVIDERS))
@pytest.mark.parametrize("source", list(SOURCES))
def test_a_moved_history_goes_through_on_every_target(request, source, target):
    answer, history = moved_turn(request, source)
    if source in ("gemini", "vertex"):
        assert [f["media_type"] for f in answer["files"]] == ["image/png"]
    if source in ("openai", "azure", "gemini", "vertex"):
        assert [s["url"] for s in answer["sources"]] == [SITE]
    (turn,) = [m for m in history if m["role"] == "assistant"]
    kinds = [part["type"] for part in turn["content"]]
    assert ("reasoning" in kinds) == (source not in ("openai", "azure", "cohere")), kinds
    assert ("file_base64" in kinds) == (source in ("gemini", "vertex")), kinds

    result, body = sent_to(request, PROVIDERS[target], history)
    sent = json.dumps(body)
    warned = json.dumps(result["warnings"])

    ids, rule = target_ids(target)
    (calls, results) = ids(body)
    (given,) = [c["tool_call_id"] for c in answer["tool_calls"]]
    assert calls == results and len(calls) == 1 and rule.fullmatch(calls[0]), (calls, results)
    if rule.fullmatch(given):
        assert calls == [given]

    dropped = [part for part in turn["content"] if part["type"] in KINDS
               and part[KINDS[part["type"]][0]] not in sent]
    for part in dropped:
        assert named(part, result["warnings"]), (part, result["warnings"])
    for signature in SIGNED.get(source, []):
        if MAKER[source] != MAKER.get(target):
            assert signature not in sent, signature
        # A signature left behind is warned about, by itself or with the part it signs.
        if signature not in sent and not any(signature in json.dumps(p) for p in dropped):
            assert '"signature"' in warned, (signature, result["warnings"])


def cut_short_call():
    """A Together AI stream that ends for its length inside the call's arguments: the call's input
    is the arguments' text, no JSON object."""
    chunks = [{"id": "r1", "object": "chat.completion.chunk", "created": 1, "model": "m",
               "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
              for delta, finish in [
                  ({"role": "assistant", "tool_calls": [{
                      "index": 0, "id": "call_1", "type": "function",
                      "function": {"name": "weather", "arguments": ""}}]}, None),
                  ({"tool_calls": [{"index": 0, "function": {"arguments": CUT}}]}, None),
                  ({}, "length")]]
    for chunk in chunks:
        ChatCompletionChunk.model_validate(chunk)
    return {"events": [json.dumps(c) for c in chunks] + ["[DONE]"]}


CUT = '{"city": "Par'
# Where each target's body holds the moved call's input.
CALL_INPUTS = {
    "gemini": lambda body: [p["functionCall"]["args"] for c in body["contents"]
                            for p in c["parts"] if "functionCall" in p],
    "anthropic": lambda body: [b["input"] for m in body["messages"] if m["role"] == "assistant"
                               for b in m["content"] if b["type"] == "tool_use"],
    "bedrock": lambda body: [b["toolUse"]["input"] for m in body["messages"]
                             for b in m["content"] if "toolUse" in b],
}


@pytest.mark.parametrize("target", ["gemini", "vertex", "gemini-3", "vertex-3", "anthropic",
                                    "bedrock"])
def test_a_call_input_that_is_no_object_goes_wrapped_in_one_with_a_warning(request, target):
    """Every API whose call input is an object is sent the cut-short text in one, named by a
    warning: Gemini's and Vertex AI's `args` are an object (google-genai `FunctionCall.args`),
    and their mock refuses anything else as the API does."""
    s = PROVIDERS["togetherai"]
    chat = request.getfixturevalue(s.mock)
    s.script(chat, cut_short_call())
    answer = json.loads(s.model(chat).consume_stream_text(json.dumps([ASK]),
                                                          json.dumps({"tools": [WEATHER]})))
    (call,) = answer["tool_calls"]
    assert call["input"] == CUT
    history = [ASK, *answer["response_messages"], tool_message(call)]

    t = {"gemini-3": Gemini3(), "vertex-3": Vertex3()}.get(target) or PROVIDERS[target]
    result, body = sent_to(request, t, history)
    inputs = CALL_INPUTS["gemini" if isinstance(t, Gemini) else target]
    assert inputs(body) == [{"rawInvalidInput": CUT}]
    (warning,) = [w["Compatibility"] for w in result["warnings"] if "Compatibility" in w]
    assert warning["feature"] == "tool_call"
    assert "the input of call `call_1` in the assistant message at prompt index 1 is no JSON " \
        "object" in warning["details"], warning
