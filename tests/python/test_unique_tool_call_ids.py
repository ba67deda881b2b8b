"""Every target is sent pairwise-distinct tool call ids in one request, each result with the id of
the call it answers: a table of histories whose calls share an id (two tool-calling Gemini turns,
each numbering its calls from `call-0`; two histories a caller merged; one turn holding an id
twice) × every provider, each against its mock, which refuses what the API refuses (Anthropic's
and Bedrock Claude's "`tool_use` ids must be unique"). Within one Gemini or Vertex answer an id is
never used twice, generate and stream alike, and a result keeps answering its call. Bedrock sends
a model's own ids as Converse takes them, and Claude's narrower form to the Claude models. Then
the work grows linearly with the calls, and a call whose total is spent before its body is built
sends nothing."""

import json
import socket

import pytest

import qelvo
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY
from test_final_answer_after_tools import ASK, CITY, PROVIDERS, WEATHER
from test_moved_histories import (anthropic_mock_server, bedrock_mock_server, chat_mock,
                                  cohere_mock_server, google_mock, target_ids)
from test_moved_tool_call_ids import CLAUDE_IDS, bedrock_ids

__all__ = ["anthropic_mock_server", "bedrock_mock_server", "chat_mock", "cohere_mock_server",
           "google_mock"]

TOOLS = json.dumps({"tools": [WEATHER]})
LYON = {"role": "user", "content": "And in Lyon?"}


def turn(*ids):
    return {"role": "assistant", "content": [
        {"type": "tool_call", "tool_call_id": i, "tool_name": "weather", "input": CITY}
        for i in ids]}


def answered(*ids):
    return {"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": i, "tool_name": "weather", "result": f"sunny {n}"}
        for n, i in enumerate(ids)]}


def gemini_turns(request):
    """Two turns of a tool loop answered by Gemini, whose calls carry no id of their own."""
    gemini = PROVIDERS["gemini"]
    mock = request.getfixturevalue(gemini.mock)
    history = [ASK]
    for question in (ASK, LYON):
        if question is LYON:
            history.append(LYON)
        gemini.script(mock, gemini.tool_call())
        answer = json.loads(gemini.model(mock).generate_text(json.dumps(history), TOOLS))
        (call,) = answer["tool_calls"]
        history += [*answer["response_messages"], answered(call["tool_call_id"])]
    return history


HISTORIES = {
    "two Gemini turns": gemini_turns,
    "merged histories": lambda request: [ASK, turn("call_1"), answered("call_1"),
                                         LYON, turn("call_1", "call_2"),
                                         answered("call_1", "call_2")],
    "one turn, one id twice": lambda request: [ASK, turn("call_1", "call_1"),
                                               answered("call_1", "call_1")],
}


def sent_body(request, target, history):
    t = PROVIDERS[target]
    mock = request.getfixturevalue(t.mock)
    t.script(mock, t.words(False))
    result = json.loads(t.model(mock).generate_text(json.dumps(history), TOOLS))
    (body,) = t.bodies(mock)
    t.check(body)
    return body, result


@pytest.mark.parametrize("target", list(PROVIDERS))
@pytest.mark.parametrize("case", HISTORIES)
def test_every_target_is_sent_distinct_ids_each_result_with_its_calls(request, case, target):
    history = HISTORIES[case](request)
    given = [part["tool_call_id"] for m in history if m["role"] == "assistant"
             for part in m["content"] if part["type"] == "tool_call"]
    assert len(set(given)) < len(given), given  # the history holds a clash
    body, result = sent_body(request, target, history)

    ids, rule = target_ids(target)
    calls, results = ids(body)
    assert len(calls) == len(given) and len(set(calls)) == len(calls), calls
    assert results == calls  # each result after its call, in the calls' order
    assert all(rule.fullmatch(c) for c in calls), calls
    # The first call of an id keeps it where the target takes it as it is.
    if rule.fullmatch(given[0]):
        assert calls[0] == given[0]
    assert result["warnings"] == []
    # The same history, the same body.
    assert sent_body(request, target, history)[0] == body


# Answers whose ids clash within themselves: Gemini's own ids beside the ones made for its calls
# without an id, and one id given twice.
ANSWERS = {
    "a made id, then the same id given": [{}, {"id": "call-0"}],
    "two made, then a made one given": [{}, {}, {"id": "call-1"}],
    "one id given twice": [{"id": "x"}, {"id": "x"}],
}


def google_parts(calls):
    return [{"functionCall": {**own, "name": "weather", "args": CITY}} for own in calls]


def answer_ids(provider, mock, parts, streamed):
    """The tool call and result ids of the answer, in its order, and the answer's messages."""
    doc = provider.reply(parts)
    provider.script(mock, {"sse": [doc]} if streamed else {"json": doc})
    model = provider.model(mock)
    if streamed:
        items = [json.loads(p) for p in model.stream_text(json.dumps([ASK]), TOOLS)]
        messages = None
    else:
        answer = json.loads(model.generate_text(json.dumps([ASK]), TOOLS))
        items, messages = answer["raw"]["content"], answer["response_messages"]
    return [(kind, fields["tool_call_id"]) for item in items for kind, fields in item.items()
            if kind in ("ToolCall", "ToolResult")], messages


@pytest.mark.parametrize("source", ["gemini", "vertex"])
@pytest.mark.parametrize("case", ANSWERS)
def test_an_answer_never_holds_one_id_twice(request, source, case):
    p = PROVIDERS[source]
    mock = request.getfixturevalue(p.mock)
    parts = google_parts(ANSWERS[case])
    whole, _ = answer_ids(p, mock, parts, False)
    streamed, _ = answer_ids(p, mock, parts, True)
    assert whole == streamed
    ids = [i for _, i in whole]
    assert len(ids) == len(parts) and len(set(ids)) == len(ids), ids
    # An id Gemini gave is kept where nothing before it in the answer has it.
    assert ids[0] == parts[0]["functionCall"].get("id", "call-0")


def test_a_result_answers_its_call_when_the_calls_id_was_made_apart(request):
    """Gemini's code part names an id a call before it already has: the code call gets another,
    its result goes with it, and the next turn gives Gemini its own id back on both."""
    p = PROVIDERS["gemini"]
    mock = request.getfixturevalue(p.mock)
    code = {"id": "call-0", "language": "PYTHON", "code": "print(1)"}
    parts = [*google_parts([{}]), {"executableCode": code},
             {"codeExecutionResult": {"id": "call-0", "outcome": "OUTCOME_OK", "output": "1\n"}}]
    ids, messages = answer_ids(p, mock, parts, False)
    assert answer_ids(p, mock, parts, True)[0] == ids
    (_, call), (_, code_call), (_, code_result) = ids
    assert call == "call-0" and code_call != call and code_result == code_call, ids
    history = [ASK, *messages, answered(call)]
    p.script(mock, p.words(False))
    p.model(mock).generate_text(json.dumps(history), TOOLS)
    (body,) = p.bodies(mock)
    sent = [part for c in body["contents"] for part in c["parts"]]
    assert [part["executableCode"] for part in sent if "executableCode" in part] == [code]
    assert [part["codeExecutionResult"]["id"] for part in sent
            if "codeExecutionResult" in part] == ["call-0"]
    assert [part["functionCall"]["id"] for part in sent if "functionCall" in part] == ["call-0"]


# Bedrock model ids: Claude's, bare and behind inference profiles, and others.
KIMI_ID = "functions.get_temperature:0"
BEDROCK_MODELS = {
    "moonshot.kimi-k2-thinking": False,
    "amazon.nova-pro-v1:0": False,
    "anthropic.claude-3-haiku-20240307-v1:0": True,
    "us.anthropic.claude-sonnet-4-5-20250929-v1:0": True,
    "global.anthropic.claude-sonnet-4-5-20250929-v1:0": True,
    "arn:aws:bedrock:us-east-1:123456789012:inference-profile/"
    "us.anthropic.claude-sonnet-4-5-20250929-v1:0": True,
}


@pytest.mark.parametrize("model_id", BEDROCK_MODELS)
def test_bedrock_sends_a_models_own_ids_and_claude_its_form(bedrock_mock_server, model_id):
    bedrock_mock_server.reset()
    model = qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", model_id,
                          bedrock_mock_server.base_url + "/")
    model.generate_text(json.dumps([ASK, turn(KIMI_ID), answered(KIMI_ID)]), TOOLS)
    (request,) = bedrock_mock_server.requests()
    calls, results = bedrock_ids(json.loads(request["body"]))
    assert results == calls
    if BEDROCK_MODELS[model_id]:
        assert CLAUDE_IDS.fullmatch(calls[0]), calls
    else:
        assert calls == [KIMI_ID]


def closed_url():
    """A local address nothing listens on: a call fails right after its body is built."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def clashing_history(calls):
    """Turns of 50 calls, each numbered from `call-0` in another provider's form."""
    history = [ASK]
    for t in range(calls // 50):
        ids = ["call-0"] + [f"functions.weather:{t}.{k}" for k in range(1, 50)]
        history += [turn(*ids), answered(*ids)]
    return json.dumps(history + [LYON])


LINEAR = {
    "mistral": lambda url: qelvo.mistral("k", "mistral-large-latest", url + "/v1/"),
    "anthropic": lambda url: qelvo.anthropic("k", "claude-sonnet-4-5", url),
    "bedrock": lambda url: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                         "anthropic.claude-3-haiku-20240307-v1:0", url + "/"),
    "gemini": lambda url: qelvo.google("k", "gemini-2.5-flash", url + "/v1beta/"),
}


def build_time(model, prompt):
    import time

    options = json.dumps({"tools": [WEATHER], "max_retries": 0})
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        with pytest.raises(qelvo.APICallError):
            model.generate_text(prompt, options)
        best = min(best, time.perf_counter() - start)
    return best


@pytest.mark.parametrize("target", LINEAR)
def test_the_ids_of_a_long_history_are_put_in_linear_time(target):
    model = LINEAR[target](closed_url())
    small, large = (build_time(model, clashing_history(n)) for n in (4000, 32000))
    # Eight times the calls: linear is eight times the time, quadratic sixty-four. Four times
    # linear (with a floor of 5 ms for the small history) passes on a loaded machine, where the
    # larger body also leaves the caches.
    assert large < 32 * max(small, 0.005), (small, large)


def test_a_call_spent_before_its_body_is_built_sends_nothing(chat_mock):
    p = PROVIDERS["mistral"]
    p.script(chat_mock, p.words(False))
    with pytest.raises(qelvo.APITimeoutError, match="total timeout after 1ms"):
        p.model(chat_mock).generate_text(clashing_history(32000), json.dumps(
            {"tools": [WEATHER], "timeout": {"total_ms": 1}}))
    assert chat_mock.requests() == []
