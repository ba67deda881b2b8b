"""The records a caller hands the chat-completions providers (OpenAI, Azure, DeepSeek from the
registry, xAI, Mistral) beyond the call options: tool definitions, tool results (where they
stand in the prompt too), reasoning sent back, the response format's description and the keys
under the provider's own member. Each is sent in the provider's form (the recorded body checked by
the provider SDK's request types where the suite has them), warned about by name, or refused
before anything is sent."""

import json
import pathlib

import pytest
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletionAssistantMessageParam
from openai.types.chat.completion_create_params import CompletionCreateParamsNonStreaming
from pydantic import TypeAdapter

import qelvo
from chat_script_server import ChatScriptServer
from mocks.scripted_server import mock_fixture

chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

_OPENAI_REQUEST = TypeAdapter(CompletionCreateParamsNonStreaming)


def check_openai(body):
    _OPENAI_REQUEST.validate_python(body)


def check_mistral(body):
    mistral_models.ChatCompletionRequest.model_validate(body)


class Provider:
    """How the model is made against the mock, the provider member it reads, the name its
    warnings give it and the SDK check of what it sends."""

    def __init__(self, make, member, named, check):
        self.make, self.member, self.named, self.check = make, member, named, check


PROVIDERS = {
    "openai": Provider(lambda m: qelvo.openai("sk", "gpt-4o", m.base_url), "openai", "openai",
                       check_openai),
    "azure": Provider(lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai"), "openai",
                      "azure", check_openai),
    "deepseek": Provider(lambda m: qelvo.deepseek("k", "deepseek-chat", m.base_url), "deepseek",
                         "deepseek", check_openai),
    "xai": Provider(lambda m: qelvo.xai("k", "grok-4", m.base_url + "/"), "xai", "xAI", check_openai),
    "mistral": Provider(lambda m: qelvo.mistral("k", "mistral-large-latest", m.base_url + "/"),
                        "mistral", "Mistral", check_mistral),
}


def reply(message):
    return {"json": {
        "id": "r1", "object": "chat.completion", "created": 0, "model": "m",
        "choices": [{"index": 0, "message": dict(role="assistant", **message), "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
    }}


PLAIN = reply({"content": "ok"})


@pytest.fixture
def call(chat_mock):
    """call(provider, opts, prompt="hi", answer=PLAIN) -> (result, sent body)."""

    def run(provider, opts, prompt="hi", answer=PLAIN):
        p = PROVIDERS[provider]
        chat_mock.script(answer)
        result = json.loads(p.make(chat_mock).generate_text(json.dumps(prompt), json.dumps(opts)))
        (request,) = chat_mock.requests()
        body = request["body"]
        p.check(body)
        return result, body

    return run


def warned(result):
    return {w["Unsupported"]["feature"]: w["Unsupported"].get("details") or ""
            for w in result["warnings"] if "Unsupported" in w}


WEATHER = {"type": "function", "name": "weather", "description": "Weather",
           "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}}}
SCHEMA = {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]}


# What becomes of each record on each provider: "sent" (checked by `sent`) or "warned".
def sent_strict(body):
    return body["tools"][0]["function"]["strict"] is True


def sent_description(body):
    return body["response_format"]["json_schema"]["description"] == "An answer"


FIELDS = {
    "input_examples": ({"tools": [dict(WEATHER, input_examples=[{"city": "Paris"}])]}, "warned"),
    "strict": ({"tools": [dict(WEATHER, strict=True)]}, sent_strict),
    "format description": ({"response_format": {"Json": {
        "schema": SCHEMA, "name": "answer", "description": "An answer"}}}, sent_description),
}


@pytest.mark.parametrize("field", FIELDS)
@pytest.mark.parametrize("provider", PROVIDERS)
def test_each_tool_and_format_field_is_sent_or_warned_by_name(call, provider, field):
    opts, expected = FIELDS[field]
    result, body = call(provider, opts)
    if expected == "warned":
        details = warned(result)[field]
        assert PROVIDERS[provider].named in details and "`weather`" in details, details
        assert "input_examples" not in json.dumps(body["tools"])
        assert body["tools"][0]["function"]["name"] == "weather"  # the tool itself still goes
    else:
        assert expected(body), body
        assert result["warnings"] == []


# The call id has Mistral's form (nine letters and digits), which every provider sends as given.
TOOL_TURNS = [
    {"role": "user", "content": "Weather in Paris?"},
    {"role": "assistant", "content": [
        {"type": "tool_call", "tool_call_id": "callParis", "tool_name": "weather", "input": {"city": "Paris"}}]},
    {"role": "tool", "content": [
        {"type": "tool_result", "tool_call_id": "callParis", "tool_name": "weather", "result": "failed",
         "is_error": True}]},
]


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_tool_results_error_flag_is_warned_and_the_result_sent_as_it_is(call, provider):
    result, body = call(provider, {"tools": [WEATHER]}, prompt=TOOL_TURNS)
    details = warned(result)["is_error"]
    assert PROVIDERS[provider].named in details and "`callParis`" in details, details
    (tool,) = [m for m in body["messages"] if m["role"] == "tool"]
    assert (tool["tool_call_id"], tool["content"]) == ("callParis", "failed")
    # Not marked: nothing to say.
    unmarked = json.loads(json.dumps(TOOL_TURNS))
    unmarked[2]["content"][0]["is_error"] = False
    result, _ = call(provider, {"tools": [WEATHER]}, prompt=unmarked)
    assert result["warnings"] == []


# Where another provider (Anthropic, Bedrock) takes a tool result: in the user message after the
# call, alone or with text, or beside its call in the assistant message. The only place for one
# here is a tool message, right after the assistant message with its call (the API refuses a tool
# message anywhere else): before the user message or after the assistant's that holds it, and
# after the earlier message of its call where one stands between.
CALL = TOOL_TURNS[1]["content"][0]
RESULT = {"type": "tool_result", "tool_call_id": "callParis", "tool_name": "weather", "result": "sunny"}
THANKS = {"type": "text", "text": "Thanks"}
CHECKING = {"role": "assistant", "content": "Checking."}
AFTER_CALL = "after the assistant message at prompt index 1, which holds its call"
MOVED = {
    "result in a user message": (
        [TOOL_TURNS[0], TOOL_TURNS[1], {"role": "user", "content": [RESULT, THANKS]}],
        ["user", "assistant", "tool", "user"], "the user message at prompt index 2", "before it"),
    "only a result in a user message": (
        [TOOL_TURNS[0], TOOL_TURNS[1], {"role": "user", "content": [RESULT]}],
        ["user", "assistant", "tool"], "the user message at prompt index 2", "before it"),
    "result in an assistant message": (
        [TOOL_TURNS[0], {"role": "assistant", "content": [CALL, RESULT]},
         {"role": "user", "content": "And?"}],
        ["user", "assistant", "tool", "user"], "the assistant message at prompt index 1", "after it"),
    "result in a later assistant message": (
        [TOOL_TURNS[0], TOOL_TURNS[1], {"role": "assistant", "content": [THANKS, RESULT]},
         {"role": "user", "content": "And?"}],
        ["user", "assistant", "tool", "assistant", "user"],
        "the assistant message at prompt index 2", AFTER_CALL),
    "result in a user message after a later assistant message": (
        [TOOL_TURNS[0], TOOL_TURNS[1], CHECKING, {"role": "user", "content": [RESULT, THANKS]}],
        ["user", "assistant", "tool", "assistant", "user"],
        "the user message at prompt index 3", AFTER_CALL),
    "result of no call in the prompt": (
        [TOOL_TURNS[0], CHECKING, {"role": "assistant", "content": [THANKS, RESULT]}],
        ["user", "assistant", "assistant", "tool"], "the assistant message at prompt index 2",
        "after it"),
}


@pytest.mark.parametrize("case", MOVED)
@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_misplaced_tool_result_goes_as_a_tool_message_warned_by_name(call, provider, case):
    prompt, roles, message, where = MOVED[case]
    result, body = call(provider, {"tools": [WEATHER]}, prompt=prompt)
    assert [m["role"] for m in body["messages"]] == roles
    (tool,) = [m for m in body["messages"] if m["role"] == "tool"]
    assert (tool["tool_call_id"], tool["content"]) == ("callParis", "sunny")
    # The message with the call, where there is one, is the one the tool message follows.
    calling = [i for i, m in enumerate(body["messages"]) if m.get("tool_calls")]
    assert [body["messages"][i]["tool_calls"][0]["id"] for i in calling] == ["callParis"][:len(calling)]
    assert [body["messages"][i + 1]["role"] for i in calling] == ["tool"] * len(calling)
    assert "tool_result" not in json.dumps(body["messages"][-1])
    (warning,) = [w["Compatibility"] for w in result["warnings"] if "Compatibility" in w]
    assert warning == {"feature": "tool_result", "details": (
        f"{PROVIDERS[provider].named} takes tool results in tool messages only: the result of "
        f"call `callParis` in {message} is sent as a tool message {where}")}


# The model's own parts in what the user says have no form in a user message.
@pytest.mark.parametrize("part", [{"type": "reasoning", "text": "I should look it up."}, CALL],
                         ids=lambda part: part["type"])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_the_models_own_part_in_a_user_message_is_refused_before_sending(chat_mock, provider, part):
    p = PROVIDERS[provider]
    chat_mock.script(PLAIN)
    model = p.make(chat_mock)
    prompt = json.dumps([{"role": "user", "content": [THANKS, part]}])
    expected = (f"{p.named} cannot take the {part['type']} part of the user message at prompt "
                "index 0: ")
    for run in (model.generate_text, lambda text: list(model.stream_text(text))):
        with pytest.raises(qelvo.UnsupportedFunctionalityError) as refused:
            run(prompt)
        assert expected in str(refused.value) and "assistant message" in str(refused.value)
    assert chat_mock.requests() == []


# Each provider's reply with reasoning, the assistant message it goes back as, and the warnings of
# that call: OpenAI's and Azure's assistant message declares no member for reasoning (their API
# refuses members it does not declare), so it is left out there, warned about by name.
OPENAI_REASONED = reply({"content": "Paris.", "reasoning_content": "Think."})
LEFT_OUT = ({"role": "assistant", "content": "Paris."}, ["reasoning"])
REASONED = {
    "openai": (OPENAI_REASONED, *LEFT_OUT),
    "azure": (OPENAI_REASONED, *LEFT_OUT),
    "deepseek": (OPENAI_REASONED,
                 {"role": "assistant", "content": "Paris.", "reasoning_content": "Think."}, []),
    "xai": (OPENAI_REASONED,
            {"role": "assistant", "content": "Paris.", "reasoning_content": "Think."}, []),
    "mistral": (
        reply({"content": [{"type": "thinking", "thinking": [{"type": "text", "text": "Think."}]},
                           {"type": "text", "text": "Paris."}]}),
        {"role": "assistant", "content": [
            {"type": "thinking", "thinking": [{"type": "text", "text": "Think."}]},
            {"type": "text", "text": "Paris."}]}, []),
}


@pytest.mark.parametrize("provider", PROVIDERS)
def test_reasoning_in_a_reply_goes_back_in_the_next_call(call, provider):
    answer, expected, warnings = REASONED[provider]
    first = [{"role": "user", "content": "Capital of France?"}]
    result, _ = call(provider, {}, prompt=first, answer=answer)
    assert result["reasoning_text"] == "Think." and result["text"] == "Paris."
    following = first + result["response_messages"] + [{"role": "user", "content": "And Spain?"}]
    result, body = call(provider, {}, prompt=following)
    assert body["messages"][1] == expected
    assert list(warned(result)) == warnings


# Where each chat-completions endpoint takes an assistant message's reasoning back, over every
# registry row: `reasoning_content` (which thinking models such as MiMo's, DeepSeek's, Kimi's and
# GLM's need back after a tool call) unless the service names a member of its own; none where the
# API declares none and refuses members it does not declare (OpenAI, Azure: left out, with one
# warning for the call naming every message). A registered entry states it in its profile, under
# its name or the earlier boolean one.
# The rows that read `reasoning`, on the services' own sources or reports quoting them: Cerebras
# refuses `reasoning_content` with a 400, Ollama's `/v1` and current vLLM drop it, Together and
# Groq name `reasoning`. (ZenMux reads `reasoning_details`, which no answer gives us: default.)
ASSISTANT_MEMBERS = (ChatCompletionAssistantMessageParam.__required_keys__
                     | ChatCompletionAssistantMessageParam.__optional_keys__)
ROWS = [line.split("\t")[0] for line in (pathlib.Path(__file__).resolve().parents[2] /
        "src/providers/registry/builtin_providers.tsv").read_text().splitlines()
        if line and not line.startswith(("#", "name\t"))]
OWN_MEMBER = {row: "reasoning" for row in ("cerebras", "groq", "hosted_vllm", "ollama_cloud",
                                            "togetherai")}


def registry(name):
    return lambda m: qelvo.provider(name, "k", "m", base_url=m.base_url)


def registered(profile):
    def make(m):
        qelvo.register_providers(json.dumps({"providers": [{
            "name": "reasoning-back-test", "base_url": m.base_url, "api_key": "k",
            "profile": profile}]}))
        return qelvo.provider("reasoning-back-test", "k", "m")
    return make


REASONING_BACK = {
    "openai": (PROVIDERS["openai"].make, "openai", None),
    "azure": (PROVIDERS["azure"].make, "azure", None),
    **{row: (registry(row), row, OWN_MEMBER.get(row, "reasoning_content")) for row in ROWS},
    "registered": (registered({}), "reasoning-back-test", "reasoning_content"),
    "registered, own member": (registered({"assistant_reasoning_key": "reasoning"}),
                               "reasoning-back-test", "reasoning"),
    "registered, none": (registered({"assistant_reasoning_key": None}), "reasoning-back-test", None),
    "registered, earlier name": (registered({"supports_reasoning_content": True}),
                                 "reasoning-back-test", "reasoning_content"),
    "registered, earlier name off": (registered({"supports_reasoning_content": False}),
                                     "reasoning-back-test", None),
}
ASKED = [{"role": "user", "content": "Weather in Paris?"}]
TO_CALL = reply({"content": None, "reasoning_content": "Look it up.", "tool_calls": [
    {"id": "callParis", "type": "function", "function": {"name": "weather", "arguments": '{"city":"Paris"}'}}]})
TO_CALL["json"]["choices"][0]["finish_reason"] = "tool_calls"
ANSWERED = reply({"content": "Sunny.", "reasoning_content": "Sunny, say so."})
RESULT = {"role": "tool", "content": [
    {"type": "tool_result", "tool_call_id": "callParis", "tool_name": "weather", "result": "sunny"}]}


@pytest.mark.parametrize("endpoint", REASONING_BACK)
def test_a_tool_loops_reasoning_goes_back_under_the_member_the_endpoint_declares(chat_mock,
                                                                               endpoint):
    make, named, member = REASONING_BACK[endpoint]
    model = make(chat_mock)
    chat_mock.script(TO_CALL, ANSWERED, PLAIN)
    opts = json.dumps({"tools": [WEATHER]})
    prompt = ASKED
    for _ in range(2):
        result = json.loads(model.generate_text(json.dumps(prompt), opts))
        prompt = prompt + result["response_messages"] + ([RESULT] if len(prompt) == 1 else [])
    result = json.loads(model.generate_text(json.dumps(prompt + [
        {"role": "user", "content": "Thanks"}]), opts))
    request = chat_mock.requests()[-1]
    calling, answering = (m for m in request["body"]["messages"] if m["role"] == "assistant")
    assert calling["tool_calls"][0]["id"] == "callParis" and answering["content"] == "Sunny."
    if member is None:
        assert set(calling) | set(answering) <= ASSISTANT_MEMBERS, (calling, answering)
        assert result["warnings"] == [{"Unsupported": {"feature": "reasoning", "details": (
            f"{named} takes no reasoning back in assistant messages: the reasoning of the "
            "assistant messages at prompt index 1 and 3 is not sent")}}]
    else:
        assert (calling[member], answering[member]) == ("Look it up.", "Sunny, say so."), request
        assert not {"reasoning", "reasoning_content"} - {member} & (set(calling) | set(answering))
        assert result["warnings"] == []


# An empty reasoning goes back under no member, whichever the endpoint reads: Groq's models that
# do not reason refuse `reasoning` ("messages[X].reasoning: reasoning is not supported with this
# model"), and Cerebras and Groq refuse members they do not take; to the others an empty member
# says nothing. Beside a tool call and beside text alike.
EMPTY_REASONING = ["groq", "cerebras", "togetherai", "deepseek", "xiaomimimo", "registered"]


@pytest.mark.parametrize("endpoint", EMPTY_REASONING)
def test_an_empty_reasoning_goes_back_under_no_member(chat_mock, endpoint):
    make, _, _ = REASONING_BACK[endpoint]
    model = make(chat_mock)
    chat_mock.script(PLAIN)
    empty = {"type": "reasoning", "text": ""}
    prompt = ASKED + [
        {"role": "assistant", "content": [empty, {"type": "tool_call", "tool_call_id": "c1",
                                                  "tool_name": "weather", "input": {"city": "Paris"}}]},
        RESULT,
        {"role": "assistant", "content": [empty, {"type": "text", "text": "Sunny."}]},
        {"role": "user", "content": "Thanks"}]
    result = json.loads(model.generate_text(json.dumps(prompt), json.dumps({"tools": [WEATHER]})))
    calling, answering = (m for m in chat_mock.requests()[-1]["body"]["messages"]
                          if m["role"] == "assistant")
    assert calling["tool_calls"][0]["id"] == "c1" and answering["content"] == "Sunny."
    assert not {"reasoning", "reasoning_content"} & (set(calling) | set(answering))
    assert result["warnings"] == []


# The switch for parallel tool calls under each provider's own member, by the caller's name for
# it there, goes as the request field the endpoint declares (xAI's request is OpenAI's there).
REQUEST_FIELDS = (CompletionCreateParamsNonStreaming.__required_keys__
                  | CompletionCreateParamsNonStreaming.__optional_keys__)
PARALLEL = {
    "openai": {"openai": {"parallelToolCalls": False}},
    "azure": {"openai": {"parallelToolCalls": False}},
    "deepseek": {"deepseek": {"parallelToolCalls": False}},
    "xai": {"xai": {"parallel_function_calling": False}},
}


@pytest.mark.parametrize("provider", PARALLEL)
def test_the_parallel_tool_call_switch_goes_as_the_field_the_endpoint_declares(call, provider):
    result, body = call(provider, {"tools": [WEATHER], "provider_options": PARALLEL[provider]})
    assert body["parallel_tool_calls"] is False
    assert set(body) <= REQUEST_FIELDS, set(body) - REQUEST_FIELDS
    assert result["warnings"] == []


@pytest.mark.parametrize("provider", PROVIDERS)
def test_an_unknown_key_under_the_providers_member_is_warned_with_the_nearest(call, provider):
    member = PROVIDERS[provider].member
    result, body = call(provider, {"provider_options": {member: {"reasoningEfort": "low"}}})
    path = f"provider_options.{member}.reasoningEfort"
    details = warned(result)[path]
    assert f"`{path}`" in details
    if provider != "mistral":  # Mistral reads no key there, so none is near
        assert "reasoningEffort`" in details, details
    assert "reasoning_effort" not in body


@pytest.mark.parametrize("provider", [p for p in PROVIDERS if p != "mistral"])
def test_a_wrong_typed_key_under_the_providers_member_is_refused_before_sending(chat_mock, provider):
    p = PROVIDERS[provider]
    chat_mock.script(PLAIN)
    opts = {"provider_options": {p.member: {"reasoningEffort": 5}}}
    with pytest.raises(qelvo.InvalidArgumentError) as refused:
        p.make(chat_mock).generate_text('"hi"', json.dumps(opts))
    message = str(refused.value)
    assert f"`provider_options.{p.member}.reasoningEffort`" in message and "expected a string" in message
    assert chat_mock.requests() == []


def test_a_key_mistral_does_not_read_is_only_unknown_whatever_its_type(call):
    result, body = call("mistral", {"provider_options": {"mistral": {"reasoningEffort": 5}}})
    assert "provider_options.mistral.reasoningEffort" in warned(result)
    assert "reasoning_effort" not in body


def test_a_registry_entry_reads_its_own_member_before_openai(call):
    result, body = call("deepseek", {"provider_options": {
        "deepseek": {"reasoningEffort": "high"}, "openai": {"reasoningEffort": "low", "user": "u"}}})
    assert (body["reasoning_effort"], body["user"], result["warnings"]) == ("high", "u", [])
    # Another provider's member is not this entry's to judge.
    result, _ = call("deepseek", {"provider_options": {"groq": {"anything": 1}}})
    assert result["warnings"] == []


@pytest.mark.parametrize("choice,sent", [
    ({"type": "tool", "toolName": "weather"}, {"type": "function", "function": {"name": "weather"}}),
    ("required", "any"),
    ("none", "none"),
])
def test_mistral_sends_every_tool_with_the_choice_in_its_own_form(call, choice, sent):
    other = dict(WEATHER, name="other")
    _, body = call("mistral", {"tools": [WEATHER, other], "tool_choice": choice})
    assert [t["function"]["name"] for t in body["tools"]] == ["weather", "other"]
    assert body["tool_choice"] == sent
