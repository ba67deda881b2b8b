"""A conversation moved to another provider carries its tool call ids in the form the target takes:
an id that fits is sent as it is, one that does not is sent in a form drawn from it, the same for
a call and the result answering it, the same for the same history, and distinct ids stay distinct.
One table of the ids other providers (or callers) give × the providers with a rule of their own,
each against its mock and checked with the provider SDK's request types; then the round trip, a
tool call answered by one provider continued on another."""

import json
import re

import pytest

from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from chat_script_server import ChatScriptServer
from test_final_answer_after_tools import ASK, CITY, PROVIDERS, WEATHER, tool_message

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock_server = mock_fixture(AnthropicMock, name="anthropic_mock_server")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock_server = mock_fixture(BedrockMock, name="bedrock_mock_server")
cohere_mock_server = mock_fixture(CohereMock, name="cohere_mock_server")

TOOLS = json.dumps({"tools": [WEATHER]})


def chat_ids(body):
    calls = [c["id"] for m in body["messages"] for c in m.get("tool_calls") or []]
    return calls, [m["tool_call_id"] for m in body["messages"] if m["role"] == "tool"]


def anthropic_ids(body):
    blocks = [b for m in body["messages"] if isinstance(m["content"], list) for b in m["content"]]
    return ([b["id"] for b in blocks if b["type"] == "tool_use"],
            [b["tool_use_id"] for b in blocks if b["type"] == "tool_result"])


def bedrock_ids(body):
    blocks = [b for m in body["messages"] for b in m["content"]]
    return ([b["toolUse"]["toolUseId"] for b in blocks if "toolUse" in b],
            [b["toolResult"]["toolUseId"] for b in blocks if "toolResult" in b])


# Each target's ids (its own error texts and request model, as the converters cite them).
MISTRAL_IDS = re.compile(r"[a-zA-Z0-9]{9}")
CLAUDE_IDS = re.compile(r"[a-zA-Z0-9_-]{1,64}")
TARGETS = {
    "mistral": (chat_ids, MISTRAL_IDS),
    "anthropic": (anthropic_ids, CLAUDE_IDS),
    "anthropic_aws": (anthropic_ids, CLAUDE_IDS),
    "bedrock": (bedrock_ids, CLAUDE_IDS),
}


@pytest.fixture(params=list(TARGETS))
def target(request):
    p = PROVIDERS[request.param]
    return p, request.getfixturevalue(p.mock), *TARGETS[request.param]


def send(target, prompt):
    """The body the target is sent for `prompt`, checked with its SDK's types, and its ids."""
    p, mock, ids, _ = target
    p.script(mock, p.words(False))
    json.loads(p.model(mock).generate_text(json.dumps(prompt), TOOLS))
    (body,) = p.bodies(mock)
    p.check(body)
    return body, ids(body)


def moved(ids):
    """A turn of parallel calls with these ids and their results, as another provider gave them."""
    return [ASK,
            {"role": "assistant", "content": [
                {"type": "tool_call", "tool_call_id": i, "tool_name": "weather", "input": CITY}
                for i in ids]},
            {"role": "tool", "content": [
                {"type": "tool_result", "tool_call_id": i, "tool_name": "weather",
                 "result": f"sunny {n}"} for n, i in enumerate(ids)]}]


SOURCE_IDS = {
    "openai": ["call_AbC123xyz789LMNOPqrs01"],
    "anthropic": ["toolu_01A09q90qw90lq917835lq9"],
    "bedrock": ["tooluse_kZJMlvQmRJ6eAyJE5GIl7Q"],
    "mistral": ["abcDEF123"],
    "empty": [""],
    "longer than 64": ["call_" + "x" * 70],
    "non-ASCII": ["appel-météo-1"],
    "dots and colons": ["functions.weather:0"],
    "two that fit Claude": ["call_1", "call_2"],
    "two alike in their first 64": ["a" * 64 + "1", "a" * 64 + "2"],
}


@pytest.mark.parametrize("source", SOURCE_IDS)
def test_moved_ids_are_sent_in_the_targets_form(target, source):
    given = SOURCE_IDS[source]
    body, (calls, results) = send(target, moved(given))
    rule = target[3]

    assert calls == results  # each result still answers its call
    assert len(set(calls)) == len(set(given))
    for original, sent in zip(given, calls):
        assert rule.fullmatch(sent), sent
        if rule.fullmatch(original):
            assert sent == original
    # The same history, the same body.
    assert send(target, moved(given))[0] == body


def test_a_drawn_form_never_takes_an_id_the_history_already_holds(chat_mock):
    """Mistral's nine letters and digits leave room for a form to equal an id that fits as it is:
    the id keeps its form and the other is drawn again."""
    target = (PROVIDERS["mistral"], chat_mock, *TARGETS["mistral"])
    (drawn,), _ = send(target, moved(["call_1"]))[1]
    _, (calls, results) = send(target, moved(["call_1", drawn]))
    assert calls == results and calls[1] == drawn
    assert calls[0] != drawn and MISTRAL_IDS.fullmatch(calls[0])


SOURCES = ["openai", "mistral", "anthropic", "bedrock", "gemini", "cohere"]


@pytest.mark.parametrize("source", SOURCES)
def test_a_tool_loop_answered_by_one_provider_goes_on_on_each_target(request, target, source):
    src = PROVIDERS[source]
    src_mock = request.getfixturevalue(src.mock)
    src.script(src_mock, src.tool_call())
    first = json.loads(src.model(src_mock).generate_text(json.dumps([ASK]), TOOLS))
    (call,) = first["tool_calls"]

    body, (calls, results) = send(target, [ASK, *first["response_messages"], tool_message(call)])
    (sent,) = calls
    assert results == [sent] and target[3].fullmatch(sent)
    if target[3].fullmatch(call["tool_call_id"]):
        assert sent == call["tool_call_id"]


def test_a_warning_names_the_call_by_the_callers_id(target):
    """A result given in the assistant message of its call is moved, with a warning naming the
    call: by the id the caller gave, which is not the one sent."""
    given = "functions.weather:0"
    p, mock, ids, rule = target
    call = {"type": "tool_call", "tool_call_id": given, "tool_name": "weather", "input": CITY}
    result = {"type": "tool_result", "tool_call_id": given, "tool_name": "weather", "result": "sunny"}
    prompt = [ASK, {"role": "assistant", "content": [call, result]},
              {"role": "user", "content": "And?"}]
    p.script(mock, p.words(False))
    answer = json.loads(p.model(mock).generate_text(json.dumps(prompt), TOOLS))
    (body,) = p.bodies(mock)
    (sent,), _ = ids(body)
    assert sent != given and rule.fullmatch(sent)
    (warning,) = [w["Compatibility"]["details"] for w in answer["warnings"]]
    assert f"call `{given}`" in warning and sent not in warning
