"""A tool loop moved to Claude with thinking on. Claude refuses a conversation whose final
assistant message calls tools without starting with its own thinking ("To avoid this requirement,
disable `thinking`."), so such a call goes with thinking off and an Unsupported `thinking`
warning naming the message; one whose last tool-calling turn starts with Claude's signed thinking
goes with thinking on. The mocks refuse the body as the Messages API does, directly, on AWS and
behind Bedrock's Converse. Each cell is a round trip: a source's answer to a tool call, then its
`response_messages` and the call's result sent to Claude."""

import json

import pytest

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from test_bedrock import ACCESS_KEY_ID, SECRET_ACCESS_KEY
from test_bedrock import check_request_body as botocore_accepts
from test_final_answer_after_tools import (ANSWER, ASK, CITY, WEATHER, Anthropic, AnthropicAws,
                                           Bedrock, tool_message)
from test_moved_histories import SOURCES, moved_turn

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock_server = mock_fixture(AnthropicMock, name="anthropic_mock_server")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock_server = mock_fixture(BedrockMock, name="bedrock_mock_server")
cohere_mock_server = mock_fixture(CohereMock, name="cohere_mock_server")

CLAUDE_4 = "anthropic.claude-sonnet-4-20250514-v1:0"


class ThinkingBedrock(Bedrock):
    """A Claude model on Bedrock that thinks."""

    path = f"/model/{CLAUDE_4}/converse"

    def model(self, mock):
        return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", CLAUDE_4,
                             mock.base_url + "/")

    def check(self, body):
        botocore_accepts(body, CLAUDE_4)


TARGETS = {"anthropic": Anthropic(), "anthropic_aws": AnthropicAws(), "bedrock": ThinkingBedrock()}
# The sources whose turn starts with thinking signed by Claude, which each target takes back.
CLAUDE_SOURCES = {"anthropic", "anthropic_aws", "bedrock"}


def thinking_of(target, body):
    """The body's thinking setting: the Messages API's member, or the Claude field of Converse's."""
    if target == "bedrock":
        return body.get("additionalModelRequestFields", {}).get("thinking")
    return body.get("thinking")


def thinking_warnings(result):
    return [w["Unsupported"]["details"] for w in result["warnings"]
            if w.get("Unsupported", {}).get("feature") == "thinking"]


def send(request, target, history, opts, stream=False):
    """The target's result for `history` and the body it was sent, checked by its SDK's types."""
    t = TARGETS[target]
    mock = request.getfixturevalue(t.mock)
    t.script(mock, t.words(stream))
    model = t.model(mock)
    result = json.loads(model.consume_stream_text(json.dumps(history), json.dumps(opts)) if stream
                        else model.generate_text(json.dumps(history), json.dumps(opts)))
    (body,) = t.bodies(mock)
    t.check(body)
    return result, body


@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
@pytest.mark.parametrize("target", list(TARGETS))
@pytest.mark.parametrize("source", list(SOURCES))
def test_a_moved_tool_loop_goes_to_thinking_claude(request, source, target, stream):
    _, history = moved_turn(request, source)
    result, body = send(request, target, history, {"tools": [WEATHER], "reasoning": "medium"},
                        stream)
    assert result["text"] == ANSWER
    warned = thinking_warnings(result)
    if source in CLAUDE_SOURCES:
        assert thinking_of(target, body)["type"] == "enabled"
        assert warned == []
        return
    # Off, and the token limit without the budget thinking would have had.
    if target == "bedrock":
        assert thinking_of(target, body) is None
        assert "maxTokens" not in body.get("inferenceConfig", {}), body
    else:
        assert thinking_of(target, body) == {"type": "disabled"}
        assert body["max_tokens"] == 64000
    (details,) = warned
    assert "the assistant message at prompt index 1 does not" in details
    assert "this call is sent with thinking off" in details


# A caller's history of Claude's own turn without its thinking: a call, then its result.
UNTHOUGHT = [ASK, {"role": "assistant", "content": [
    {"type": "text", "text": "Looking."},
    {"type": "tool_call", "tool_call_id": "toolu_1", "tool_name": "weather", "input": CITY}]},
    tool_message({"tool_call_id": "toolu_1"})]


# Each way of turning thinking on, and the body the call goes with instead: no member still turns
# it on, nothing thinking set remains (the budget in the token limit, the sampling settings it
# held back, a top effort the model takes only while thinking).
ROUTES = {
    "anthropic reasoning": (
        "anthropic", "claude-sonnet-4-5", {"reasoning": "medium", "temperature": 0.5},
        {"thinking": {"type": "disabled"}, "max_tokens": 64000, "temperature": 0.5}, []),
    "anthropic thinking enabled": (
        "anthropic", "claude-sonnet-4-5",
        {"max_output_tokens": 1000, "top_k": 5, "provider_options": {"anthropic": {
            "thinking": {"type": "enabled", "budgetTokens": 2048, "display": "omitted"}}}},
        {"thinking": {"type": "disabled"}, "max_tokens": 1000, "top_k": 5}, []),
    "anthropic thinking adaptive": (
        "anthropic", "claude-sonnet-4-6",
        {"provider_options": {"anthropic": {"thinking": {"type": "adaptive"}}}},
        {"thinking": {"type": "disabled"}, "max_tokens": 128000}, []),
    "anthropic top effort": (
        "anthropic", "claude-opus-5", {"reasoning": "xhigh"},
        {"thinking": {"type": "disabled"}, "output_config": {"effort": "high"}},
        ["providerOptions.anthropic.effort"]),
    "bedrock reasoning": (
        "bedrock", None, {"reasoning": "medium"},
        {"inferenceConfig": None, "additionalModelRequestFields": None}, []),
    "bedrock reasoningConfig": (
        "bedrock", None,
        {"max_output_tokens": 1000, "provider_options": {"bedrock": {
            "reasoningConfig": {"type": "enabled", "budgetTokens": 2048}}}},
        {"inferenceConfig": {"maxTokens": 1000}}, []),
    "bedrock model fields": (
        "bedrock", None,
        {"provider_options": {"bedrock": {"additionalModelRequestFields": {
            "thinking": {"type": "enabled", "budget_tokens": 2048}, "top_k": 3}}}},
        {"additionalModelRequestFields": {"top_k": 3}}, []),
}


@pytest.mark.parametrize("route", list(ROUTES))
def test_every_way_thinking_is_on_goes_off_for_an_unthought_turn(request, route):
    target, model_id, opts, expected, other_warnings = ROUTES[route]
    t = TARGETS[target]
    mock = request.getfixturevalue(t.mock)
    t.script(mock, t.words(False))
    model = t.model(mock) if model_id is None else qelvo.anthropic("k", model_id, mock.url)
    result = json.loads(model.generate_text(json.dumps(UNTHOUGHT),
                                            json.dumps({"tools": [WEATHER], **opts})))
    assert result["text"] == ANSWER
    (body,) = t.bodies(mock)
    # The SDK's request types declare no sampling settings, which Claude takes with thinking off.
    t.check({k: v for k, v in body.items() if k not in ("temperature", "top_k")})
    assert thinking_of(target, body) in (None, {"type": "disabled"}), body
    for key, value in expected.items():
        assert body.get(key) == value, (key, body)
    assert thinking_warnings(result) == [
        f"{'Bedrock' if target == 'bedrock' else 'Anthropic'} takes thinking on only when the "
        "final assistant message that calls tools starts with Claude's signed thinking: the "
        "assistant message at prompt index 1 does not (another provider's turn, or one whose "
        "thinking was left out), so this call is sent with thinking off"]
    others = {w["Unsupported"]["feature"] for w in result["warnings"] if "Unsupported" in w}
    assert others - {"thinking"} == set(other_warnings), result["warnings"]


@pytest.mark.parametrize("target", ["anthropic", "bedrock"])
def test_thinking_stays_on_once_the_final_turn_calls_no_tool(request, target):
    """The rule is the final assistant message's: an earlier turn without thinking, answered in
    words since, leaves thinking on."""
    history = [*UNTHOUGHT, {"role": "assistant", "content": "18C and sunny."},
               {"role": "user", "content": "And tomorrow?"}]
    result, body = send(request, target, history, {"tools": [WEATHER], "reasoning": "medium"})
    assert thinking_of(target, body)["type"] == "enabled"
    assert thinking_warnings(result) == []
