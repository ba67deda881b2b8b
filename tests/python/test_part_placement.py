"""Where each provider puts a prompt part given in a message that is not its own: sent in the
provider's own place for it (a tool result in a user turn where the provider takes one there),
carried beside its message with a warning naming the call and the message, or refused before
anything is sent, naming the provider, the part, the message and its prompt index. And what
becomes of a system message's texts. Every body sent is checked with the provider SDK's types
(openai, mistralai, anthropic, google-genai, botocore's Converse shape, cohere)."""

import json

import pytest

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.scripted_server import mock_fixture
from test_anthropic import sdk_accepts as anthropic_accepts
from test_anthropic_bedrock_cohere_fields import BEDROCK_MODEL, COHERE_MESSAGES
from test_bedrock import ACCESS_KEY_ID, SECRET_ACCESS_KEY
from test_bedrock import check_request_body as botocore_accepts
from test_chat_completions_fields import PLAIN, PROVIDERS as CHAT
from test_google import sdk_check_request as genai_accepts
from test_google_fields import VERTEX_BASE

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")


# Each provider's body as (role, [kind of each part]) per message, the kinds "text", "call" and
# "result", so that one expectation reads the same for every wire form.
def chat_turns(body):
    turns = []
    for m in body["messages"]:
        if m["role"] == "tool":
            turns.append(("tool", ["result"]))
            continue
        content = m.get("content")
        kinds = ["text"] if isinstance(content, str) and (content or m["role"] == "user") else []
        if isinstance(content, list):
            kinds = [item["type"] for item in content]
        turns.append((m["role"], kinds + ["call"] * len(m.get("tool_calls") or [])))
    return turns


ANTHROPIC_KINDS = {"text": "text", "tool_use": "call", "tool_result": "result"}
GOOGLE_KINDS = {"text": "text", "functionCall": "call", "functionResponse": "result"}
BEDROCK_KINDS = {"text": "text", "toolUse": "call", "toolResult": "result"}


def anthropic_turns(body):
    return [(m["role"], [ANTHROPIC_KINDS[b["type"]] for b in m["content"]]) for m in body["messages"]]


def google_turns(body):
    return [({"model": "assistant"}.get(c["role"], c["role"]),
             [GOOGLE_KINDS[next(k for k in p if k in GOOGLE_KINDS)] for p in c["parts"]])
            for c in body["contents"]]


def bedrock_turns(body):
    return [(m["role"], [BEDROCK_KINDS[next(iter(b))] for b in m["content"]]) for m in body["messages"]]


def cohere_turns(body):
    turns = []
    for m in body["messages"]:
        if m["role"] == "tool":
            turns.append(("tool", ["result"]))
        elif m.get("tool_calls"):
            turns.append((m["role"], ["call"] * len(m["tool_calls"])))
        else:
            turns.append((m["role"], ["text"]))
    return turns


class Provider:
    """A model against its mock: `named` is the name its texts give, `home` where it takes a
    tool result given elsewhere (None: in a user message, where it stands)."""

    def __init__(self, mock, chat, make, named, check, turns, home, system):
        self.mock, self.chat, self.make, self.named = mock, chat, make, named
        self.check, self.turns, self.home, self.system = check, turns, home, system

    def run(self, prompt, stream=False, opts=None):
        self.mock.reset()
        if self.chat:
            self.mock.script(PLAIN)
        model = self.make(self.mock)
        opts = None if opts is None else json.dumps(opts)
        if stream:
            return list(model.stream_text(json.dumps(prompt), opts))
        return json.loads(model.generate_text(json.dumps(prompt), opts))

    def body(self):
        (request,) = self.mock.requests()
        body = request["body"]
        body = body if isinstance(body, dict) else json.loads(body)
        self.check(body)
        return body


def chat(name):
    p = CHAT[name]
    return ("chat_mock", p.make, p.named, p.check, chat_turns, "tool message",
            lambda body: body["messages"][0]["content"])


def check_anthropic(body):
    anthropic_accepts(body["messages"], beta=True)


PROVIDERS = {
    "openai": chat("openai"),
    "xai": chat("xai"),
    "mistral": chat("mistral"),
    "anthropic": ("anthropic_mock", lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url),
                  "Anthropic", check_anthropic, anthropic_turns, "user message",
                  lambda body: "".join(b["text"] for b in body["system"])),
    "gemini": ("google_mock", lambda m: qelvo.google("k", "gemini-2.5-flash", m.url + "/v1beta/"),
               "Gemini", genai_accepts, google_turns, "user turn",
               lambda body: "".join(p["text"] for p in body["systemInstruction"]["parts"])),
    "vertex": ("google_mock", lambda m: qelvo.vertex("t", "proj", "us-central1", "gemini-2.5-flash",
                                                     m.url + VERTEX_BASE),
               "Vertex AI", genai_accepts, google_turns, "user turn",
               lambda body: "".join(p["text"] for p in body["systemInstruction"]["parts"])),
    "bedrock": ("bedrock_mock", lambda m: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                                        BEDROCK_MODEL, m.base_url + "/"),
                "Bedrock", lambda body: botocore_accepts(body, BEDROCK_MODEL), bedrock_turns,
                "user message", lambda body: "".join(b["text"] for b in body["system"])),
    "cohere": ("cohere_mock", lambda m: qelvo.cohere("k", "command-a", m.base_url + "/"), "Cohere",
               lambda body: COHERE_MESSAGES.validate_python(body["messages"]), cohere_turns,
               "tool message", lambda body: body["messages"][0]["content"]),
}


@pytest.fixture
def provider(request):
    mock_name, *rest = PROVIDERS[request.param]
    return Provider(request.getfixturevalue(mock_name), mock_name == "chat_mock", *rest)


def providers(*names):
    return pytest.mark.parametrize("provider", names or list(PROVIDERS), indirect=True)


WEATHER = {"type": "function", "name": "weather", "input_schema": {"type": "object"}}
CALL = {"type": "tool_call", "tool_call_id": "c1", "tool_name": "weather", "input": {"city": "Paris"}}
RESULT = {"type": "tool_result", "tool_call_id": "c1", "tool_name": "weather", "result": "sunny"}
REASONING = {"type": "reasoning", "text": "I should look it up."}
THANKS = {"type": "text", "text": "Thanks"}
ASK = {"role": "user", "content": "Weather in Paris?"}


# --- a tool result in a user or assistant message -------------------------------------------------

# The chat-completions providers' tool results in user and assistant messages are in
# test_chat_completions_fields.py; here every other provider's. A result given away from its
# call goes right after the message with the call: the APIs refuse a result anywhere else.
RESULT_CASES = {
    "in a user message": ([ASK, {"role": "assistant", "content": [CALL]},
                           {"role": "user", "content": [RESULT, THANKS]}], "user", 2, None),
    "in an assistant message": ([ASK, {"role": "assistant", "content": [CALL, RESULT]},
                                 {"role": "user", "content": "And?"}], "assistant", 1, None),
    "in a later assistant message": ([ASK, {"role": "assistant", "content": [CALL]},
                                      {"role": "assistant", "content": [THANKS, RESULT]},
                                      {"role": "user", "content": "And?"}], "assistant", 2, 1),
}
# Where the result goes, by where the provider takes it.
SENT = {
    ("user message", "in a user message"): None,  # where it stands
    ("user turn", "in a user message"): None,
    ("tool message", "in a user message"): [("user", ["text"]), ("assistant", ["call"]),
                                            ("tool", ["result"]), ("user", ["text"])],
    ("tool message", "in an assistant message"): [("user", ["text"]), ("assistant", ["call"]),
                                                  ("tool", ["result"]), ("user", ["text"])],
    # Anthropic's and Bedrock's user message after the turn takes it with the next user text.
    ("user message", "in an assistant message"): [("user", ["text"]), ("assistant", ["call"]),
                                                  ("user", ["result", "text"])],
    ("user turn", "in an assistant message"): [("user", ["text"]), ("assistant", ["call"]),
                                               ("user", ["result"]), ("user", ["text"])],
    ("tool message", "in a later assistant message"): [
        ("user", ["text"]), ("assistant", ["call"]), ("tool", ["result"]),
        ("assistant", ["text"]), ("user", ["text"])],
    # The assistant messages of one turn are one message there.
    ("user message", "in a later assistant message"): [
        ("user", ["text"]), ("assistant", ["call", "text"]), ("user", ["result", "text"])],
    ("user turn", "in a later assistant message"): [
        ("user", ["text"]), ("assistant", ["call"]), ("user", ["result"]), ("assistant", ["text"]),
        ("user", ["text"])],
}
STANDS = [("user", ["text"]), ("assistant", ["call"]), ("user", ["result", "text"])]


@pytest.mark.parametrize("case", RESULT_CASES)
@providers("anthropic", "gemini", "vertex", "bedrock", "cohere")
def test_a_tool_result_goes_where_the_provider_takes_one(provider, case):
    prompt, role, index, call_index = RESULT_CASES[case]
    # The loop's tool is declared, as Converse needs beside a call and its result.
    result = provider.run(prompt, opts={"tools": [WEATHER]})
    body = provider.body()
    expected = SENT[(provider.home, case)]
    assert provider.turns(body) == (expected or STANDS)
    assert json.dumps(body).count("sunny") == 1
    moved = [w["Compatibility"] for w in result["warnings"] if "Compatibility" in w]
    if expected is None:
        assert result["warnings"] == []
        return
    where = "before it" if role == "user" else "after it"
    # Where the message holding the result is not the one the result now follows, the text
    # names the message with the call (one turn's messages count as one where they join).
    if call_index is not None and provider.home != "user message":
        where = f"after the assistant message at prompt index {call_index}, which holds its call"
    assert moved == [{"feature": "tool_result", "details": (
        f"{provider.named} takes tool results in {provider.home}s only: the result of call "
        f"`c1` in the {role} message at prompt index {index} is sent as a {provider.home} "
        f"{where}")}]


# Both results of one turn's two calls, given in the next assistant message: each goes right
# after the turn with the calls, in the order given, where a provider takes them together in one
# turn (Gemini) in that one.
CALL2 = dict(CALL, tool_call_id="c2", input={"city": "Oslo"})
RESULT2 = dict(RESULT, tool_call_id="c2", result="rainy")
TWO_RESULTS = [ASK, {"role": "assistant", "content": [CALL, CALL2]},
               {"role": "assistant", "content": [THANKS, RESULT, RESULT2]},
               {"role": "user", "content": "And?"}]
TWO_SENT = {
    "tool message": [("user", ["text"]), ("assistant", ["call", "call"]), ("tool", ["result"]),
                     ("tool", ["result"]), ("assistant", ["text"]), ("user", ["text"])],
    "user turn": [("user", ["text"]), ("assistant", ["call", "call"]),
                  ("user", ["result", "result"]), ("assistant", ["text"]), ("user", ["text"])],
    "user message": [("user", ["text"]), ("assistant", ["call", "call", "text"]),
                     ("user", ["result", "result", "text"])],
}


@providers()
def test_the_results_of_one_turns_calls_follow_that_turn_in_their_order(provider):
    result = provider.run(TWO_RESULTS)
    body = provider.body()
    assert provider.turns(body) == TWO_SENT[provider.home]
    text = json.dumps(body)
    assert text.index("sunny") < text.index("rainy")
    assert len([w for w in result["warnings"] if "Compatibility" in w]) == 2


# --- what no provider takes where it stands -------------------------------------------------------

WHY = {"tool_call": "a tool call is the model's, and goes in an assistant message",
       "reasoning": "reasoning is the model's, and goes back in an assistant message",
       "tool_result": "a tool result goes in a tool message"}
SYSTEM = {"role": "system", "content": "Be brief."}
REFUSED = {
    "tool_call in a user message": ([ASK, {"role": "assistant", "content": "Sunny."},
                                     {"role": "user", "content": [THANKS, CALL]}], 2),
    "reasoning in a user message": ([{"role": "user", "content": [THANKS, REASONING]}], 0),
    "tool_call in a system message": ([{"role": "system", "content": [THANKS, CALL]}, ASK], 0),
    "reasoning in a system message": ([SYSTEM, {"role": "system", "content": [REASONING]}, ASK], 1),
    "tool_result in a system message": ([ASK, {"role": "assistant", "content": [CALL]},
                                         {"role": "system", "content": [RESULT]}], 2),
}
# The chat-completions providers' user-message refusals are in test_chat_completions_fields.py.
REFUSED_CELLS = [(case, name) for case in REFUSED for name in PROVIDERS
                 if not (case.endswith("user message") and name in CHAT)]


@pytest.mark.parametrize("case, provider", REFUSED_CELLS, indirect=["provider"],
                         ids=[f"{name}-{case}" for case, name in REFUSED_CELLS])
@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
def test_a_part_with_no_place_where_it_stands_is_refused_before_sending(provider, case, stream):
    prompt, index = REFUSED[case]
    kind, *_, role, _ = case.split()
    with pytest.raises(qelvo.UnsupportedFunctionalityError) as refused:
        provider.run(prompt, stream)
    assert str(refused.value) == (f"unsupported functionality: {provider.named} cannot take the "
                                  f"{kind} part of the {role} message at prompt index {index}: "
                                  f"{WHY[kind]}")
    assert provider.mock.requests() == []


# --- the texts of a system message ----------------------------------------------------------------

TWO_TEXTS = [{"role": "system", "content": [{"type": "text", "text": "Be brief. "},
                                            {"type": "text", "text": "Answer in French."}]}, ASK]


@pytest.mark.parametrize("name", ["openai", "azure", "deepseek"])
def test_every_text_of_a_system_message_is_sent(chat_mock, name):
    chat_mock.script(PLAIN)
    result = json.loads(CHAT[name].make(chat_mock).generate_text(json.dumps(TWO_TEXTS)))
    (request,) = chat_mock.requests()
    CHAT[name].check(request["body"])
    assert request["body"]["messages"][0] == {"role": "system",
                                              "content": "Be brief. Answer in French."}
    assert result["warnings"] == []


# Gemini and Bedrock have one system instruction: a system message within the conversation joins
# it, said so by name; the others keep it in its place.
LATE_SYSTEM = [SYSTEM, ASK, {"role": "assistant", "content": "Sunny."},
               {"role": "system", "content": "Now answer in French."}, {"role": "user", "content": "And?"}]


@providers("gemini", "vertex", "bedrock")
def test_a_system_message_within_the_conversation_joins_the_system_instruction(provider):
    result = provider.run(LATE_SYSTEM)
    body = provider.body()
    assert provider.system(body) == "Be brief.Now answer in French."
    assert provider.turns(body) == [("user", ["text"]), ("assistant", ["text"]), ("user", ["text"])]
    place = "`system`" if provider.named == "Bedrock" else "`systemInstruction`"
    assert result["warnings"] == [{"Compatibility": {"feature": "system", "details": (
        f"{provider.named} takes system text before the conversation only: the system message at "
        f"prompt index 3 is sent in {place}, after the system text before it")}}]


# --- a file in a chat-completions assistant message -----------------------------------------------

@pytest.mark.parametrize("name", ["openai", "azure", "deepseek"])
@pytest.mark.parametrize("stream", [False, True], ids=["generate", "stream"])
def test_a_file_in_an_assistant_message_is_left_out_with_a_warning(chat_mock, name, stream):
    chat_mock.script(PLAIN)
    model = CHAT[name].make(chat_mock)
    prompt = json.dumps([ASK, {"role": "assistant", "content": [
        {"type": "text", "text": "Here:"},
        {"type": "file_base64", "data": "iVBORw0K", "media_type": "image/png"}]}])
    if stream:
        parts = [json.loads(part) for part in model.stream_text(prompt)]
        warnings = parts[0]["StreamStart"]["warnings"]
    else:
        warnings = json.loads(model.generate_text(prompt))["warnings"]
    assert warnings == [{"Unsupported": {"feature": "file", "details": (
        f"{CHAT[name].named} takes files in user messages only: the files of the assistant "
        "message at prompt index 1 are not sent")}}]
    (request,) = chat_mock.requests()
    assert request["body"]["messages"][1] == {"role": "assistant", "content": "Here:"}


# --- another provider's tools ---------------------------------------------------------------------

@providers("gemini", "vertex")
def test_another_providers_executed_tool_parts_are_left_out_by_name(provider):
    search = {"tool_call_id": "srv_1", "tool_name": "web_search", "provider_executed": True}
    prompt = [ASK, {"role": "assistant", "content": [
        dict(search, type="tool_call", input={"query": "paris weather"}),
        dict(search, type="tool_result", result=[{"url": "https://a", "title": "A"}]),
        {"type": "text", "text": "Sunny."}]}, {"role": "user", "content": "And?"}]
    result = provider.run(prompt)
    body = provider.body()
    assert provider.turns(body) == [("user", ["text"]), ("assistant", ["text"]), ("user", ["text"])]
    assert "web_search" not in json.dumps(body)
    assert result["warnings"] == [{"Other": {"message": (
        f"{provider.named} cannot take back a call or result of the provider-executed tool "
        "`web_search` that it did not run: it is left out")}}] * 2
