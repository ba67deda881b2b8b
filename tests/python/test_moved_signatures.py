"""A conversation moved to another provider: a signature goes back only to the provider that made
it. Each source answers a tool call with signed reasoning against its mock; its
`response_messages` then go, with the call's result, to every target, whose body is checked
for the signatures it carries, the warning for those left behind, and (Gemini 3 on both Google
APIs) the placeholder signature on the current turn's calls that no Gemini model signed. A
history sent back to its own provider keeps its signatures. Every body passes the target SDK's
types, every scripted reply the source SDK's."""

import json

import pytest
from google.genai import types as genai

import qelvo
from chat_script_server import ChatScriptServer
from mocks import anthropic_mock
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from mocks.cohere_mock import CohereMock
from test_final_answer_after_tools import (ASK, CITY, WEATHER, Anthropic, Bedrock, Chat, Cohere,
                                           Gemini, Vertex, completion, mistral_check, registry,
                                           tool_message)

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock_server = mock_fixture(AnthropicMock, name="anthropic_mock_server")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock_server = mock_fixture(BedrockMock, name="bedrock_mock_server")
cohere_mock_server = mock_fixture(CohereMock, name="cohere_mock_server")

PLACEHOLDER = "skip_thought_signature_validator"
THOUGHT = "Paris needs a lookup."
GEMINI_3 = "gemini-3-pro-preview"
VERTEX_BASE = "/v1beta1/projects/proj/locations/us-central1/publishers/google"

# Each source's signatures: its reasoning's, and its call's where the provider signs calls.
SIGNATURES = {
    "anthropic": ["QW50aHJvcGljU2ln"],
    "bedrock": ["QmVkcm9ja1NpZw=="],
    "gemini": ["R2VtaW5pVGhvdWdodA==", "R2VtaW5pQ2FsbA=="],
    "vertex": ["VmVydGV4VGhvdWdodA==", "VmVydGV4Q2FsbA=="],
    "deepseek": [],
}
# The member each source's answers file their signatures under first, as the warnings name it.
MAKERS = {"anthropic": "anthropic", "bedrock": "amazonBedrock", "gemini": "google",
          "vertex": "googleVertex"}


class SignedGoogle:
    """A Gemini 3 model on one Google API, whose answer signs its thought and its call."""

    source = ""

    def signed_call(self):
        thought, call = SIGNATURES[self.source]
        return {"json": self.reply([
            {"text": THOUGHT, "thought": True, "thoughtSignature": thought},
            {"functionCall": {"id": self.source + "-1", "name": "weather", "args": CITY},
             "thoughtSignature": call}])}


class Gemini3(SignedGoogle, Gemini):
    source = "gemini"
    path = "/v1beta/models/" + GEMINI_3

    def model(self, mock):
        return qelvo.google("k", GEMINI_3, mock.url + "/v1beta/")


class Vertex3(SignedGoogle, Vertex):
    source = "vertex"
    path = VERTEX_BASE + "/models/" + GEMINI_3

    def model(self, mock):
        return qelvo.vertex("tok", "proj", "us-central1", GEMINI_3, mock.url + VERTEX_BASE)


class ThinkingAnthropic(Anthropic):
    """Anthropic with thinking on, the calls whose history takes thinking blocks back."""

    options = {"anthropic": {"thinking": {"type": "enabled", "budgetTokens": 1024}}}

    def signed_call(self):
        return self.reply(anthropic_mock.message([
            {"type": "thinking", "thinking": THOUGHT, "signature": SIGNATURES["anthropic"][0]},
            {"type": "tool_use", "id": "toolu_1", "name": "weather", "input": CITY}],
            stop_reason="tool_use"))


class SignedBedrock(Bedrock):
    def signed_call(self):
        return self.reply([
            {"reasoningContent": {"reasoningText": {"text": THOUGHT,
                                                    "signature": SIGNATURES["bedrock"][0]}}},
            {"toolUse": {"toolUseId": "tooluse_1", "name": "weather", "input": CITY}}],
            "tool_use")


class DeepSeek(Chat):
    """An OpenAI-shaped service that takes its reasoning back as `reasoning_content`."""

    def __init__(self):
        super().__init__(registry("deepseek", "deepseek-reasoner"))

    def signed_call(self):
        return completion({"content": None, "reasoning_content": THOUGHT, "tool_calls": [{
            "id": "call_1", "type": "function",
            "function": {"name": "weather", "arguments": json.dumps(CITY)}}]}, "tool_calls")


SOURCES = ["anthropic", "bedrock", "gemini", "vertex", "deepseek"]
PROVIDERS = {"anthropic": ThinkingAnthropic(), "bedrock": SignedBedrock(), "gemini": Gemini3(),
             "vertex": Vertex3(), "deepseek": DeepSeek(),
             # Targets alone: the other bodies that take reasoning back as text.
             "xai": Chat(lambda m: qelvo.xai("k", "grok-4", m.base_url + "/")),
             "mistral": Chat(lambda m: qelvo.mistral("k", "magistral-medium-latest",
                                                     m.base_url + "/"), mistral_check),
             "cohere": Cohere()}
# Whose signatures each target takes back: its own, and Claude's across Anthropic and Bedrock.
TAKES = {"anthropic": {"anthropic", "bedrock"}, "bedrock": {"anthropic", "bedrock"},
         "gemini": {"gemini"}, "vertex": {"vertex"}}


def call_options(p):
    opts = {"tools": [WEATHER]}
    if getattr(p, "options", None):
        opts["provider_options"] = p.options
    return json.dumps(opts)


def source_history(request, name, reply=None, stream=False):
    """The source's answer to a tool call (its signed one by default), generated or streamed, as a
    history: the question, the answer's `response_messages` and the call's result."""
    p = PROVIDERS[name]
    mock = request.getfixturevalue(p.mock)
    p.script(mock, reply or p.signed_call())
    model = p.model(mock)
    answer = model.consume_stream_text if stream else model.generate_text
    first = json.loads(answer(json.dumps([ASK]), call_options(p)))
    (call,) = first["tool_calls"]
    return [ASK, *first["response_messages"], tool_message(call)]


# The targets: every provider, and both Google APIs also on a model before Gemini 3.
TARGETS = {**PROVIDERS, "gemini-2.5": Gemini(), "vertex-2.5": Vertex()}


def send_to(request, name, prompt):
    """The target's result for `prompt` and the body it was sent, checked by its SDK's types."""
    t = TARGETS[name]
    mock = request.getfixturevalue(t.mock)
    t.script(mock, t.words(False))
    result = json.loads(t.model(mock).generate_text(json.dumps(prompt), call_options(t)))
    (body,) = t.bodies(mock)
    t.check(body)
    return result, body


def function_calls(body):
    return [part for content in body["contents"] for part in content["parts"]
            if "functionCall" in part]


def signature_warnings(result):
    return [w["Unsupported"]["details"] for w in result["warnings"]
            if w.get("Unsupported", {}).get("feature") == "signature"]


@pytest.mark.parametrize("target", list(PROVIDERS))
@pytest.mark.parametrize("source", SOURCES)
def test_a_moved_history_carries_only_the_targets_own_signatures(request, source, target):
    prompt = source_history(request, source)
    t = PROVIDERS[target]
    result, body = send_to(request, target, prompt)
    sent = json.dumps(body)

    own = source in TAKES.get(target, ())
    for signature in SIGNATURES[source]:
        assert (signature in sent) == own, signature
    left_behind = signature_warnings(result)
    if own or not SIGNATURES[source]:
        assert left_behind == []
    else:
        (details,) = left_behind
        assert f"{MAKERS[source]} made in the assistant message at prompt index 1 are not sent" \
            in details

    if isinstance(t, Gemini):
        # Gemini 3 takes the current turn's call with its own signature or the placeholder.
        (call,) = function_calls(body)
        assert call["thoughtSignature"] == (SIGNATURES[source][1] if own else PLACEHOLDER)
        # Reasoning goes as a thought, signed only where it is the target's own.
        thoughts = [part for part in body["contents"][1]["parts"] if part.get("thought")]
        if source in ("anthropic", "bedrock", "deepseek", "gemini"):
            (thought,) = thoughts
            assert thought["text"] == THOUGHT
            assert thought.get("thoughtSignature") == (SIGNATURES[source][0] if own else None)
    if isinstance(t, Anthropic):
        # A thinking block needs a Claude signature: anyone else's reasoning is left out.
        blocks = body["messages"][1]["content"]
        thinking = [b for b in blocks if b["type"] == "thinking"]
        if own:
            assert thinking == [{"type": "thinking", "thinking": THOUGHT,
                                 "signature": SIGNATURES[source][0]}]
        else:
            assert thinking == []
    if isinstance(t, Bedrock):
        blocks = body["messages"][1]["content"]
        reasoning = [b["reasoningContent"] for b in blocks if "reasoningContent" in b]
        if own:
            assert reasoning == [{"reasoningText": {"text": THOUGHT,
                                                    "signature": SIGNATURES[source][0]}}]
        else:
            assert reasoning == []
    if target in ("deepseek", "xai") and source in ("anthropic", "bedrock", "deepseek", "gemini"):
        # The reasoning goes back as text, without any signature.
        assert body["messages"][1]["reasoning_content"] == THOUGHT


# --- a Google answer's calls -------------------------------------------------------------------


def google_calls(source, thought, stream):
    """A Gemini 3 answer of one API that calls the tool, signed, after a signed thought or alone
    (Gemini's parallel calls and answers to a plain question often come without thoughts)."""
    thought_signature, call_signature = SIGNATURES[source]
    parts = [{"text": THOUGHT, "thought": True, "thoughtSignature": thought_signature}
             ] if thought else []
    parts.append({"functionCall": {"id": source + "-1", "name": "weather", "args": CITY},
                  "thoughtSignature": call_signature})
    doc = PROVIDERS[source].reply(parts)
    return {"sse": [doc]} if stream else {"json": doc}


@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
@pytest.mark.parametrize("thought", [False, True], ids=["calls-only", "with-thought"])
@pytest.mark.parametrize("target", ["gemini", "vertex", "gemini-2.5", "vertex-2.5", "anthropic",
                                    "bedrock", "deepseek"])
@pytest.mark.parametrize("source", ["gemini", "vertex"])
def test_a_google_answers_call_signature_goes_back_only_to_its_own_api(
        request, source, target, thought, stream):
    prompt = source_history(request, source, google_calls(source, thought, stream), stream)
    t = TARGETS[target]
    result, body = send_to(request, target, prompt)
    sent = json.dumps(body)

    own = target.split("-")[0] == source
    thought_signature, call_signature = SIGNATURES[source]
    assert (call_signature in sent) == own
    assert (thought_signature in sent) == (own and thought)
    left_behind = signature_warnings(result)
    if own:
        assert left_behind == []
    else:
        (details,) = left_behind
        assert f"the signatures {MAKERS[source]} made in the assistant message at prompt index 1 " \
            "are not sent" in details
        # A moved turn that ends the loop sends a thinking Claude model the call with thinking
        # off, so a thought is left out as reasoning, never for its signature.
        assert "thinking without a Claude signature is left out" not in details, details
    if isinstance(t, Gemini):
        (call,) = function_calls(body)
        placeholder = PLACEHOLDER if isinstance(t, SignedGoogle) else None
        assert call.get("thoughtSignature") == (call_signature if own else placeholder)


def test_the_warning_names_the_maker_the_message_and_what_became_of_the_parts(request):
    prompt = source_history(request, "anthropic")
    expected = {
        "gemini": "Gemini takes back only the signatures its own answers gave: the signatures "
                  "anthropic made in the assistant message at prompt index 1 are not sent; the "
                  "parts go without them",
        "deepseek": "deepseek requests carry no signatures: the signatures anthropic made in the "
                    "assistant message at prompt index 1 are not sent; their parts go without "
                    "them",
    }
    for target, details in expected.items():
        result, _ = send_to(request, target, prompt)
        assert signature_warnings(result) == [details]
    # Gemini's thought ends the loop unsigned for Claude: the call goes with thinking off, and the
    # thought is left out as any reasoning is then, each said once.
    result, _ = send_to(request, "anthropic", source_history(request, "gemini"))
    assert signature_warnings(result) == [
        "Anthropic takes back only the signatures of Claude's thinking (Anthropic's answers, "
        "direct or on AWS, and Amazon Bedrock's): the signatures google made in the assistant "
        "message at prompt index 1 are not sent; their parts go without them"]
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == \
        ["thinking", "signature", "reasoning"]
    # The same turn earlier in a loop that Claude goes on with, thinking: thinking stays on, and the
    # unsigned thought is left out for its signature.
    moved = source_history(request, "gemini")
    result, body = send_to(request, "anthropic", moved + source_history(request, "anthropic")[1:])
    assert body["thinking"]["type"] == "enabled"
    assert signature_warnings(result) == [
        "Anthropic takes back only the signatures of Claude's thinking (Anthropic's answers, "
        "direct or on AWS, and Amazon Bedrock's): the signatures google made in the assistant "
        "message at prompt index 1 are not sent; their parts go without them, and thinking "
        "without a Claude signature is left out"]
    result, _ = send_to(request, "anthropic",
                        source_history(request, "vertex", google_calls("vertex", False, False)))
    assert signature_warnings(result) == [
        "Anthropic takes back only the signatures of Claude's thinking (Anthropic's answers, "
        "direct or on AWS, and Amazon Bedrock's): the signatures googleVertex made in the "
        "assistant message at prompt index 1 are not sent; their parts go without them"]


# --- the placeholder ----------------------------------------------------------------------------

# A caller's history: an earlier turn's unsigned call, then the current turn with a step Gemini
# signed (its parallel call after the first goes unsigned, as Gemini gives it) and a step no
# Gemini model made.
def call(call_id, signature=None):
    part = {"type": "tool_call", "tool_call_id": call_id, "tool_name": "weather", "input": CITY}
    if signature:
        part["thought_signature"] = signature
    return part


def results(*ids):
    return {"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": i, "tool_name": "weather", "result": "18C"}
        for i in ids]}


CALLER_HISTORY = [
    {"role": "user", "content": "Weather in Oslo?"},
    {"role": "assistant", "content": [call("old")]},
    results("old"),
    {"role": "assistant", "content": "Cold."},
    ASK,
    {"role": "assistant", "content": [call("own-1", "T3du"), call("own-2")]},
    results("own-1", "own-2"),
    {"role": "assistant", "content": [call("moved-1"), call("moved-2")]},
    results("moved-1", "moved-2"),
]


@pytest.mark.parametrize("make, path", [
    (lambda m, model: qelvo.google("k", model, m.url + "/v1beta/"), "/v1beta/models/"),
    (lambda m, model: qelvo.vertex("tok", "proj", "us-central1", model, m.url + VERTEX_BASE),
     VERTEX_BASE + "/models/"),
], ids=["gemini", "vertex"])
@pytest.mark.parametrize("model_id, placeholder", [(GEMINI_3, PLACEHOLDER),
                                                   ("gemini-2.5-flash", None)],
                         ids=["gemini-3", "gemini-2.5"])
def test_the_placeholder_signs_the_current_turns_steps_no_gemini_model_signed(
        google_mock, make, path, model_id, placeholder):
    google_mock.reset()
    google_mock.script(path + model_id + ":generateContent", Gemini().words(False))
    result = json.loads(make(google_mock, model_id).generate_text(
        json.dumps(CALLER_HISTORY), json.dumps({"tools": [WEATHER]})))
    (request,) = google_mock.requests()
    body = json.loads(request["body"])
    Gemini().check(body)
    signatures = {part["functionCall"]["id"]: part.get("thoughtSignature")
                  for part in function_calls(body)}
    # The earlier turn is not validated and Gemini's own step keeps its form.
    assert signatures == {"old": None, "own-1": "T3du", "own-2": None,
                          "moved-1": placeholder, "moved-2": placeholder}
    assert result["warnings"] == []
    # The SDK reads the placeholder as the bytes it stands for.
    if placeholder:
        genai.Part.model_validate(function_calls(body)[-1])


@pytest.mark.parametrize("target", ["gemini", "anthropic", "bedrock"])
def test_a_bare_signature_of_no_known_maker_goes_as_it_always_went(request, target):
    """A caller's reasoning `signature` without any provider's metadata is the caller's to vouch
    for: every provider that takes signatures is sent it."""
    prompt = [ASK, {"role": "assistant", "content": [
        {"type": "reasoning", "text": THOUGHT, "signature": "Q2FsbGVy"},
        {"type": "tool_call", "tool_call_id": "c1", "tool_name": "weather", "input": CITY}]},
        results("c1")]
    result, body = send_to(request, target, prompt)
    assert "Q2FsbGVy" in json.dumps(body)
    assert signature_warnings(result) == []


@pytest.mark.parametrize("target", ["anthropic", "gemini", "deepseek"])
def test_redacted_thinking_goes_back_only_to_claude(request, target):
    """Anthropic's redacted thinking is a signature without text: Anthropic takes it back as it
    came, and elsewhere it stays behind, warned about like any other signature."""
    prompt = source_history(request, "anthropic", PROVIDERS["anthropic"].reply(
        anthropic_mock.message([
            {"type": "redacted_thinking", "data": "UmVkYWN0ZWQ="},
            {"type": "tool_use", "id": "toolu_1", "name": "weather", "input": CITY}],
            stop_reason="tool_use")))
    result, body = send_to(request, target, prompt)
    if target == "anthropic":
        assert body["messages"][1]["content"][0] == {"type": "redacted_thinking",
                                                      "data": "UmVkYWN0ZWQ="}
        assert signature_warnings(result) == []
    else:
        assert "UmVkYWN0ZWQ=" not in json.dumps(body)
        (details,) = signature_warnings(result)
        assert "anthropic made in the assistant message at prompt index 1" in details
