"""The last turn of a tool loop asks for an answer in words with tool_choice "none". Every
provider is sent a body its endpoint takes: the tools stay declared beside the calls and results
of the conversation, with the provider's own "none" (Bedrock, which has none, sends the tools
without a choice and warns what "none" became). One table over the providers, each a round trip
against its mock: the first turn a tool call, its result sent back, the second turn "none"
answered in words. Every body is checked with the provider's SDK types (openai, mistralai,
anthropic, google-genai, botocore's Converse shape, cohere), and every reply the mocks send
with the SDK's reply types."""

import json
import typing

import pytest
from google.genai import types as genai
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletion, ChatCompletionChunk
from openai.types.chat.completion_create_params import (CompletionCreateParamsNonStreaming,
                                                        CompletionCreateParamsStreaming)
from pydantic import TypeAdapter

import anthropic
import cohere
import qelvo
from chat_script_server import ChatScriptServer
from mocks import anthropic_mock, bedrock_mock, cohere_mock
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from test_anthropic import _validated
from test_bedrock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, sdk_reply
from test_bedrock import check_request_body as botocore_accepts

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock_server = mock_fixture(AnthropicMock, name="anthropic_mock_server")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock_server = mock_fixture(BedrockMock, name="bedrock_mock_server")
cohere_mock_server = mock_fixture(CohereMock, name="cohere_mock_server")

WEATHER = {"type": "function", "name": "weather", "description": "The weather in a city",
           "input_schema": {"type": "object", "properties": {"city": {"type": "string"}},
                            "required": ["city"]}}
ASK = {"role": "user", "content": "Weather in Paris?"}
ANSWER = "It is 18 degrees and sunny in Paris."
CITY = {"city": "Paris"}


def tool_message(call):
    return {"role": "tool", "content": [{
        "type": "tool_result", "tool_call_id": call["tool_call_id"], "tool_name": "weather",
        "result": "18C, sunny"}]}


# --- the providers ------------------------------------------------------------------------------


class Provider:
    """A model against its mock: the replies it scripts in the provider's shape, what its body
    declares and chooses, and the SDK check of the body."""

    mock = ""
    path = ""
    none = None  # the provider's own "none"

    def model(self, mock):
        raise NotImplementedError

    def script(self, mock, *replies):
        mock.reset()
        mock.script(self.path, *replies)

    def bodies(self, mock):
        return [r["body"] if isinstance(r["body"], dict) else json.loads(r["body"])
                for r in mock.requests()]

    def declared(self, body):
        raise NotImplementedError

    def choice(self, body):
        raise NotImplementedError

    def check(self, body):
        raise NotImplementedError


def script_by_path(mock, replies):
    """Scripts each (path, reply) in order, where a stream goes to a path of its own."""
    mock.reset()
    queues = {}
    for path, reply in replies:
        queues.setdefault(path, []).append(reply)
    for path, queue in queues.items():
        mock.script(path, *queue)


OPENAI_REQUEST = TypeAdapter(CompletionCreateParamsNonStreaming)
OPENAI_STREAM_REQUEST = TypeAdapter(CompletionCreateParamsStreaming)


def completion(message, finish_reason):
    reply = {"id": "r1", "object": "chat.completion", "created": 1, "model": "m",
             "choices": [{"index": 0, "finish_reason": finish_reason,
                          "message": dict(role="assistant", **message)}],
             "usage": {"prompt_tokens": 5, "completion_tokens": 3, "total_tokens": 8}}
    ChatCompletion.model_validate(reply)
    return {"json": reply}


class Chat(Provider):
    """A chat-completions endpoint; `make` builds its model against the chat mock."""

    mock = "chat_mock"
    none = "none"

    def __init__(self, make, check=None):
        self.make = make
        self.check_body = check

    def model(self, mock):
        return self.make(mock)

    def script(self, mock, *replies):
        mock.script(*replies)

    def tool_call(self):
        return completion({"content": None, "tool_calls": [{
            "id": "call_1", "type": "function",
            "function": {"name": "weather", "arguments": json.dumps(CITY)}}]}, "tool_calls")

    def words(self, stream):
        if not stream:
            return completion({"content": ANSWER}, "stop")
        chunks = [{"id": "r1", "object": "chat.completion.chunk", "created": 1, "model": "m",
                   "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
                  for delta, finish in [({"role": "assistant", "content": ANSWER}, None),
                                        ({}, "stop")]]
        for chunk in chunks:
            ChatCompletionChunk.model_validate(chunk)
        return {"events": [json.dumps(c) for c in chunks] + ["[DONE]"]}

    def declared(self, body):
        return [tool["function"]["name"] for tool in body.get("tools", [])]

    def choice(self, body):
        return body.get("tool_choice")

    def check(self, body):
        if self.check_body:
            self.check_body(body)
        else:
            (OPENAI_STREAM_REQUEST if body.get("stream") else OPENAI_REQUEST).validate_python(body)


def mistral_check(body):
    (mistral_models.ChatCompletionStreamRequest if body.get("stream")
     else mistral_models.ChatCompletionRequest).model_validate(body)


ANTHROPIC_REQUEST = TypeAdapter(anthropic.types.beta.message_create_params.MessageCreateParamsNonStreaming)
ANTHROPIC_STREAM_REQUEST = TypeAdapter(anthropic.types.beta.message_create_params.MessageCreateParamsStreaming)


class Anthropic(Provider):
    mock = "anthropic_mock_server"
    path = "/v1/messages"
    none = {"type": "none"}

    def model(self, mock):
        return qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)

    def reply(self, doc):
        anthropic.types.Message.model_validate(doc)
        return {"json": doc}

    def tool_call(self):
        return self.reply(anthropic_mock.message(
            [{"type": "tool_use", "id": "toolu_1", "name": "weather", "input": CITY}],
            stop_reason="tool_use"))

    def words(self, stream):
        if stream:
            return {"events": anthropic_mock.stream_events(
                anthropic_mock.text_block_events(0, [ANSWER]))}
        return self.reply(anthropic_mock.message([{"type": "text", "text": ANSWER,
                                                   "citations": None}]))

    def declared(self, body):
        return [tool["name"] for tool in body.get("tools", [])]

    def choice(self, body):
        return body.get("tool_choice")

    def check(self, body):
        # The SDK's request types take the body whole: nothing refused, no member left out.
        adapter = ANTHROPIC_STREAM_REQUEST if body.get("stream") else ANTHROPIC_REQUEST
        assert _validated(adapter.validate_python(body)) == body


class AnthropicAws(Anthropic):
    def model(self, mock):
        return qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/")


class Gemini(Provider):
    mock = "google_mock"
    path = "/v1beta/models/gemini-2.5-flash"
    none = "NONE"

    def model(self, mock):
        return qelvo.google("k", "gemini-2.5-flash", mock.url + "/v1beta/")

    def script(self, mock, *replies):
        script_by_path(mock, [(self.path + (":streamGenerateContent" if "sse" in reply
                                            else ":generateContent"), reply) for reply in replies])

    def reply(self, parts):
        doc = {"candidates": [{"content": {"role": "model", "parts": parts},
                               "finishReason": "STOP", "index": 0}],
               "usageMetadata": {"promptTokenCount": 5, "candidatesTokenCount": 3,
                                 "totalTokenCount": 8},
               "modelVersion": "gemini-2.5-flash", "responseId": "resp-1"}
        genai.GenerateContentResponse.model_validate(doc)
        return doc

    def tool_call(self):
        return {"json": self.reply([{"functionCall": {"name": "weather", "args": CITY}}])}

    def words(self, stream):
        doc = self.reply([{"text": ANSWER}])
        return {"sse": [doc]} if stream else {"json": doc}

    def declared(self, body):
        return [declaration["name"] for tool in body.get("tools", [])
                for declaration in tool.get("functionDeclarations", [])]

    def choice(self, body):
        return body.get("toolConfig", {}).get("functionCallingConfig", {}).get("mode")

    def check(self, body):
        for content in body["contents"]:
            genai.Content.model_validate(content)
        for tool in body.get("tools", []):
            genai.Tool.model_validate(tool)
        if "toolConfig" in body:
            genai.ToolConfig.model_validate(body["toolConfig"])


class Vertex(Gemini):
    path = ("/v1beta1/projects/proj/locations/us-central1/publishers/google/models/"
            "gemini-2.5-flash")

    def model(self, mock):
        return qelvo.vertex("tok", "proj", "us-central1", "gemini-2.5-flash",
                            mock.url + "/v1beta1/projects/proj/locations/us-central1/publishers/google")


BEDROCK_MODEL = "anthropic.claude-3-haiku-20240307-v1:0"


class Bedrock(Provider):
    mock = "bedrock_mock_server"
    path = f"/model/{BEDROCK_MODEL}/converse"
    none = None  # no choice at all: Converse has no "none"

    def model(self, mock):
        return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", BEDROCK_MODEL,
                             mock.base_url + "/")

    def script(self, mock, *replies):
        script_by_path(mock, [(self.path + ("-stream" if "events" in reply else ""), reply)
                              for reply in replies])

    def reply(self, content, stop_reason):
        return {"json": sdk_reply({
            "output": {"message": {"role": "assistant", "content": content}},
            "stopReason": stop_reason,
            "usage": {"inputTokens": 5, "outputTokens": 3, "totalTokens": 8},
            "metrics": {"latencyMs": 10}})}

    def tool_call(self):
        return self.reply([{"toolUse": {"toolUseId": "tooluse_1", "name": "weather",
                                        "input": CITY}}], "tool_use")

    def words(self, stream):
        if stream:
            return {"events": bedrock_mock.text_events(ANSWER)}
        return self.reply([{"text": ANSWER}], "end_turn")

    def declared(self, body):
        return [tool["toolSpec"]["name"] for tool in body.get("toolConfig", {}).get("tools", [])]

    def choice(self, body):
        return body.get("toolConfig", {}).get("toolChoice")

    def check(self, body):
        botocore_accepts(body, BEDROCK_MODEL)


COHERE_MESSAGES = TypeAdapter(list[cohere.ChatMessageV2])
COHERE_TOOLS = TypeAdapter(list[cohere.ToolV2])


class Cohere(Provider):
    mock = "cohere_mock_server"
    path = "/v2/chat"
    none = "NONE"

    def model(self, mock):
        return qelvo.cohere("co-key", "command-a", mock.base_url + "/")

    def reply(self, doc):
        cohere.V2ChatResponse.model_validate(doc)
        return {"json": doc}

    def tool_call(self):
        return self.reply(cohere_mock.chat_reply(
            "", "TOOL_CALL", tool_plan="I will look up the weather.",
            tool_calls=[{"id": "call_1", "type": "function",
                         "function": {"name": "weather", "arguments": json.dumps(CITY)}}]))

    def words(self, stream):
        if stream:
            return {"sse": cohere_mock.text_events([ANSWER])}
        return self.reply(cohere_mock.chat_reply(ANSWER))

    def declared(self, body):
        return [tool["function"]["name"] for tool in body.get("tools", [])]

    def choice(self, body):
        return body.get("tool_choice")

    def check(self, body):
        COHERE_MESSAGES.validate_python(body["messages"])
        COHERE_TOOLS.validate_python(body.get("tools", []))
        if "tool_choice" in body:
            (named, _) = typing.get_args(cohere.V2ChatRequestToolChoice)
            assert body["tool_choice"] in typing.get_args(named)


def registry(name, model_id):
    return lambda m: qelvo.provider(name, "k", model_id, base_url=m.base_url)


PROVIDERS = {
    "openai": Chat(lambda m: qelvo.openai("sk", "gpt-4o", m.base_url)),
    "azure": Chat(lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai")),
    "deepseek": Chat(registry("deepseek", "deepseek-chat")),
    "groq": Chat(registry("groq", "openai/gpt-oss-120b")),
    "togetherai": Chat(registry("togetherai", "meta-llama/Llama-3.3-70B-Instruct-Turbo")),
    "xai": Chat(lambda m: qelvo.xai("k", "grok-4", m.base_url + "/")),
    "mistral": Chat(lambda m: qelvo.mistral("k", "mistral-large-latest", m.base_url + "/"),
                    mistral_check),
    "anthropic": Anthropic(),
    "anthropic_aws": AnthropicAws(),
    "gemini": Gemini(),
    "vertex": Vertex(),
    "bedrock": Bedrock(),
    "cohere": Cohere(),
}


@pytest.fixture(params=list(PROVIDERS))
def provider(request):
    p = PROVIDERS[request.param]
    return p, request.getfixturevalue(p.mock)


# --- the table ----------------------------------------------------------------------------------


@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
def test_a_tool_loop_ends_in_words_with_tool_choice_none(provider, stream):
    p, mock = provider
    p.script(mock, p.tool_call(), p.words(stream))
    model = p.model(mock)
    first = json.loads(model.generate_text(json.dumps([ASK]), json.dumps({"tools": [WEATHER]})))
    (call,) = first["tool_calls"]
    assert (call["tool_name"], call["input"]) == ("weather", CITY)

    prompt = [ASK, *first["response_messages"], tool_message(call)]
    opts = json.dumps({"tools": [WEATHER], "tool_choice": "none"})
    result = json.loads(model.consume_stream_text(json.dumps(prompt), opts) if stream
                        else model.generate_text(json.dumps(prompt), opts))

    assert result["text"] == ANSWER and result["tool_calls"] == []
    _, body = p.bodies(mock)
    p.check(body)
    assert p.declared(body) == ["weather"]
    assert p.choice(body) == p.none
    if isinstance(p, Bedrock):
        (warning,) = result["warnings"]
        assert warning["Unsupported"]["feature"] == "toolChoice"
        assert '"none"' in warning["Unsupported"]["details"]
        assert "sent without a tool choice" in warning["Unsupported"]["details"]
    else:
        assert result["warnings"] == []


def test_none_without_tools_after_a_tool_call_sends_a_body_the_endpoint_takes(provider):
    """The call gives no tools: a choice goes nowhere without tools, and Converse and the
    Messages API, which need the tools beside the conversation's calls, are sent the ones the
    conversation calls (the Messages API with its own "none")."""
    p, mock = provider
    p.script(mock, p.tool_call(), p.words(False))
    model = p.model(mock)
    first = json.loads(model.generate_text(json.dumps([ASK]), json.dumps({"tools": [WEATHER]})))
    prompt = [ASK, *first["response_messages"], tool_message(first["tool_calls"][0])]
    result = json.loads(model.generate_text(json.dumps(prompt), '{"tool_choice": "none"}'))

    assert result["text"] == ANSWER
    _, body = p.bodies(mock)
    p.check(body)
    if isinstance(p, Bedrock):
        assert body["toolConfig"] == {"tools": [{"toolSpec": {
            "name": "weather", "inputSchema": {"json": {"type": "object"}}}}]}
        (warning,) = result["warnings"]
        details = warning["Unsupported"]["details"]
        assert warning["Unsupported"]["feature"] == "toolChoice" and '"none"' in details
        assert "(`weather`)" in details and "may still call one" in details
    elif isinstance(p, Anthropic):
        assert body["tools"] == [{"name": "weather", "input_schema": {"type": "object"}}]
        assert p.choice(body) == p.none
        (warning,) = result["warnings"]
        assert "(`weather`)" in warning["Other"]["message"]
        assert 'the tool choice "none", so the model calls none of them' in warning["Other"]["message"]
    else:
        assert p.declared(body) == [] and p.choice(body) is None
        assert result["warnings"] == []
