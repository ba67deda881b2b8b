"""What a caller gives in tools, tool results, reasoning sent back, response formats and the
provider's own settings reaches Anthropic (direct and on AWS), Bedrock Converse and Cohere's chat
in the provider's form, or the call warns by name, or it is refused before anything is sent. Each
body sent is checked with the provider's SDK types (anthropic, botocore's Converse shape,
cohere)."""

import json

import pytest
from pydantic import TypeAdapter

import cohere
import qelvo
from mocks.anthropic_mock import AnthropicMock, message
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock, chat_reply
from mocks.scripted_server import mock_fixture
from test_anthropic import sdk_accepts as anthropic_accepts
from test_bedrock import ACCESS_KEY_ID, SECRET_ACCESS_KEY
from test_bedrock import check_request_body as botocore_accepts

anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

ANTHROPIC_TOOLS = TypeAdapter(list[__import__("anthropic").types.beta.BetaToolUnionParam])
COHERE_MESSAGES = TypeAdapter(list[cohere.ChatMessageV2])
COHERE_TOOLS = TypeAdapter(list[cohere.ToolV2])
CLAUDE = "claude-sonnet-4-5"
# A Bedrock model that takes the strict flag, and one that refuses it.
BEDROCK_MODEL = "anthropic.claude-3-haiku-20240307-v1:0"
BEDROCK_NO_STRICT = "anthropic.claude-opus-4-7-v1:0"
SCHEMA = {"type": "object", "properties": {"q": {"type": "string"}}}


class Provider:
    key = ""

    def __init__(self, mock):
        self.mock = mock
        mock.reset()

    def body(self):
        (request,) = self.mock.requests()
        body = request["body"]
        return body if isinstance(body, dict) else json.loads(body)

    def call(self, prompt, **opts):
        self.mock.reset()
        self.prepare()
        return json.loads(self.model().generate_text(json.dumps(prompt), json.dumps(opts)))

    def prepare(self):
        pass


class Anthropic(Provider):
    key = "anthropic"
    model_id = CLAUDE

    def model(self):
        return qelvo.anthropic("k", self.model_id, self.mock.url)

    def prepare(self):
        self.mock.script("/v1/messages", {"json": message([{"type": "text", "text": "ok",
                                                            "citations": None}])})

    def check(self, body):
        anthropic_accepts(body["messages"], beta=True)
        if "tools" in body:
            ANTHROPIC_TOOLS.validate_python(body["tools"])

    def tool_result(self, body):
        return body["messages"][-1]["content"][-1]

    def tool(self, body):
        return body["tools"][0]


class AnthropicAws(Anthropic):
    def model(self):
        return qelvo.anthropic_aws("aws-key", "us-east-1", self.model_id, self.mock.url + "/v1/")


class Bedrock(Provider):
    key = "bedrock"
    model_id = BEDROCK_MODEL

    def model(self):
        return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", self.model_id,
                             self.mock.base_url + "/")

    def check(self, body):
        botocore_accepts(body, self.model_id)

    def tool_result(self, body):
        return body["messages"][-1]["content"][-1]["toolResult"]

    def tool(self, body):
        return body["toolConfig"]["tools"][0]["toolSpec"]


class Cohere(Provider):
    key = "cohere"

    def model(self):
        return qelvo.cohere("co-key", "command-a", self.mock.base_url + "/")

    def prepare(self):
        self.mock.script("/v2/chat", {"json": chat_reply("ok")})

    def check(self, body):
        COHERE_MESSAGES.validate_python(body["messages"])
        if "tools" in body:
            COHERE_TOOLS.validate_python(body["tools"])

    def tool_result(self, body):
        return body["messages"][-1]

    def tool(self, body):
        return body["tools"][0]["function"]


PROVIDERS = {"anthropic": (Anthropic, "anthropic_mock"), "anthropic_aws": (AnthropicAws, "anthropic_mock"),
             "bedrock": (Bedrock, "bedrock_mock"), "cohere": (Cohere, "cohere_mock")}


@pytest.fixture(params=list(PROVIDERS))
def provider(request):
    cls, mock = PROVIDERS[request.param]
    return cls(request.getfixturevalue(mock))


def only(name):
    """The same fixture for the providers named."""
    return pytest.mark.parametrize("provider", name.split(), indirect=True)


def warned(result, *words):
    """The one warning that names every word."""
    found = [w for w in result["warnings"] if all(word in json.dumps(w) for word in words)]
    assert len(found) == 1, (words, result["warnings"])
    return found[0]


def unwarned(result, word):
    assert not any(word in json.dumps(w) for w in result["warnings"]), result["warnings"]


TOOL = {"type": "function", "name": "lookup", "description": "Looks up.", "input_schema": SCHEMA}


def conversation(result, is_error=None):
    """A tool call answered with `result` (a string: the tool's text)."""
    part = {"type": "tool_result", "tool_call_id": "call_1", "tool_name": "lookup", "result": result}
    if is_error is not None:
        part["is_error"] = is_error
    return [{"role": "user", "content": "Look it up."},
            {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "call_1",
                                                "tool_name": "lookup", "input": {"q": "x"}}]},
            {"role": "tool", "content": [part]}]


# --- tool results -------------------------------------------------------------------------------


@pytest.mark.parametrize("provider", list(PROVIDERS), indirect=True)
def test_a_string_tool_result_is_sent_as_its_text_and_a_failed_one_says_so(provider):
    result = provider.call(conversation("failed", is_error=True), tools=[TOOL])
    body = provider.body()
    provider.check(body)
    sent = provider.tool_result(body)
    if provider.key == "anthropic":
        assert sent["content"] == "failed" and sent["is_error"] is True
        assert result["warnings"] == []
    elif provider.key == "bedrock":
        assert sent["content"] == [{"text": "failed"}] and sent["status"] == "error"
        assert result["warnings"] == []
    else:
        # Cohere's tool message has no error member: the output goes out, the flag is warned.
        assert sent == {"role": "tool", "content": "failed", "tool_call_id": "call_1"}
        warned(result, "is_error", "Cohere", "call_1")

    # Without the flag nothing says the call failed.
    result = provider.call(conversation({"found": True}), tools=[TOOL])
    sent = provider.tool_result(provider.body())
    assert "is_error" not in sent and "status" not in sent
    assert result["warnings"] == []


# --- tool definitions ---------------------------------------------------------------------------


@pytest.mark.parametrize("provider", list(PROVIDERS), indirect=True)
def test_input_examples_and_strict_are_sent_in_the_providers_form_or_warned(provider):
    tools = [dict(TOOL, strict=True, input_examples=[{"q": "rain"}]),
             dict(TOOL, name="other")]
    result = provider.call("hi", tools=tools)
    body = provider.body()
    provider.check(body)
    tool = provider.tool(body)
    if provider.key == "anthropic":
        assert tool["input_examples"] == [{"q": "rain"}] and tool["strict"] is True
        unwarned(result, "input_examples")
    elif provider.key == "bedrock":
        # Converse's tool specification has `strict` but no examples.
        assert tool["strict"] is True and "input_examples" not in json.dumps(body)
        warned(result, "input_examples", "Bedrock", "lookup")
    else:
        # Cohere's strictness is one request flag: the other tool is held strictly too.
        assert body["strict_tools"] is True
        assert "strict" not in tool and "input_examples" not in json.dumps(body)
        warned(result, "input_examples", "Cohere", "lookup")
        warned(result, "strict_tools", "'other'")


def test_cohere_sends_no_strict_flag_when_no_tool_asks_for_it(cohere_mock):
    provider = Cohere(cohere_mock)
    result = provider.call("hi", tools=[dict(TOOL, strict=False)])
    assert "strict_tools" not in provider.body() and result["warnings"] == []
    result = provider.call("hi", tools=[dict(TOOL, strict=True)])
    assert provider.body()["strict_tools"] is True and result["warnings"] == []


def test_a_bedrock_model_that_refuses_strict_is_warned_not_sent(bedrock_mock):
    provider = Bedrock(bedrock_mock)
    provider.model_id = BEDROCK_NO_STRICT
    result = provider.call("hi", tools=[dict(TOOL, strict=True)])
    assert "strict" not in provider.tool(provider.body())
    warned(result, "strict", BEDROCK_NO_STRICT, "lookup")


@pytest.mark.parametrize("choice, expected", [("required", {"any": {}}),
                                              ({"type": "tool", "toolName": "lookup"},
                                               {"tool": {"name": "lookup"}})])
def test_bedrock_sends_a_forced_tool_choice_in_its_form(bedrock_mock, choice, expected):
    provider = Bedrock(bedrock_mock)
    provider.call("hi", tools=[TOOL], tool_choice=choice)
    body = provider.body()
    provider.check(body)
    assert body["toolConfig"]["toolChoice"] == expected


# --- reasoning sent back ------------------------------------------------------------------------


def reasoning_turn(reasoning_part):
    return [{"role": "user", "content": "Think."},
            {"role": "assistant", "content": [reasoning_part, {"type": "text", "text": "42"}]},
            {"role": "user", "content": "Again."}]


def test_cohere_sends_reasoning_back_as_thinking_items(cohere_mock):
    provider = Cohere(cohere_mock)
    result = provider.call(reasoning_turn({"type": "reasoning", "text": "let me see"}))
    body = provider.body()
    provider.check(body)
    assert body["messages"][1] == {"role": "assistant", "content": [
        {"type": "thinking", "thinking": "let me see"}, {"type": "text", "text": "42"}]}
    assert result["warnings"] == []


@pytest.mark.parametrize("part, block", [
    ({"type": "reasoning", "text": "hm", "signature": "sig"},
     {"reasoningText": {"text": "hm", "signature": "sig"}}),
    # As a reply gives it back: the signature, or the redacted data, in the part's metadata.
    ({"type": "reasoning", "text": "hm", "provider_options": {"bedrock": {"signature": "sig"},
                                                             "amazonBedrock": {"signature": "sig"}}},
     {"reasoningText": {"text": "hm", "signature": "sig"}}),
    ({"type": "reasoning", "text": "", "provider_options": {"bedrock": {"redactedData": "cmVk"}}},
     {"redactedContent": "cmVk"}),
])
def test_bedrock_sends_reasoning_back_as_reasoning_content(bedrock_mock, part, block):
    provider = Bedrock(bedrock_mock)
    result = provider.call(reasoning_turn(part))
    body = provider.body()
    provider.check(body)
    assert body["messages"][1]["content"][0] == {"reasoningContent": block}
    assert result["warnings"] == []


# Reasoning without its signature has no Converse form: it is left out, warned about by the
# message's index, and a message it leaves empty is not sent (the user messages around it join,
# since Converse takes alternating roles only).
UNSIGNED = {"type": "reasoning", "text": "unsigned"}
UNSIGNED_CASES = {
    "beside text": ([UNSIGNED, {"type": "text", "text": "42"}], 1,
                    [{"role": "user", "content": [{"text": "Think."}]},
                     {"role": "assistant", "content": [{"text": "42"}]},
                     {"role": "user", "content": [{"text": "Again."}]}]),
    "alone": ([UNSIGNED, dict(UNSIGNED, text="twice")], 2,
              [{"role": "user", "content": [{"text": "Think."}, {"text": "Again."}]}]),
}


@pytest.mark.parametrize("case", UNSIGNED_CASES)
def test_bedrock_leaves_out_reasoning_it_cannot_send_back_with_a_warning(bedrock_mock, case):
    parts, unsigned, messages = UNSIGNED_CASES[case]
    provider = Bedrock(bedrock_mock)
    prompt = [{"role": "user", "content": "Think."}, {"role": "assistant", "content": parts},
              {"role": "user", "content": "Again."}]
    result = provider.call(prompt)
    body = provider.body()
    provider.check(body)
    assert body["messages"] == messages
    assert "unsigned" not in json.dumps(body)
    assert len(result["warnings"]) == 1
    warned(result, "reasoning", "signature", "index 1", f"has {unsigned} reasoning part(s)")


@pytest.mark.parametrize("stream", [False, True])
def test_a_bedrock_conversation_round_trips_its_redacted_reasoning(bedrock_mock, stream):
    provider = Bedrock(bedrock_mock)
    path = f"/model/{BEDROCK_MODEL}/converse"
    bedrock_mock.reset()
    if stream:
        bedrock_mock.script(path + "-stream", {"events": [
            ["messageStart", {"role": "assistant"}],
            ["contentBlockDelta", {"contentBlockIndex": 0,
                                   "delta": {"reasoningContent": {"redactedContent": "b3BhcXVl"}}}],
            ["contentBlockStop", {"contentBlockIndex": 0}],
            ["contentBlockDelta", {"contentBlockIndex": 1, "delta": {"text": "done"}}],
            ["contentBlockStop", {"contentBlockIndex": 1}],
            ["messageStop", {"stopReason": "end_turn"}],
            ["metadata", {"usage": {"inputTokens": 1, "outputTokens": 1, "totalTokens": 2},
                          "metrics": {"latencyMs": 1}}]]})
        first = json.loads(provider.model().consume_stream_text('"Think."'))
    else:
        bedrock_mock.script(path, {"json": {
            "output": {"message": {"role": "assistant", "content": [
                {"reasoningContent": {"redactedContent": "b3BhcXVl"}}, {"text": "done"}]}},
            "stopReason": "end_turn",
            "usage": {"inputTokens": 1, "outputTokens": 1, "totalTokens": 2},
            "metrics": {"latencyMs": 1}}})
        first = json.loads(provider.model().generate_text('"Think."'))
    prompt = [{"role": "user", "content": "Think."}, *first["response_messages"],
              {"role": "user", "content": "Again."}]
    result = provider.call(prompt)
    body = provider.body()
    provider.check(body)
    assert body["messages"][1]["content"][0] == {"reasoningContent": {"redactedContent": "b3BhcXVl"}}
    assert result["warnings"] == []


# --- response format ----------------------------------------------------------------------------


@pytest.mark.parametrize("provider", list(PROVIDERS), indirect=True)
def test_a_response_formats_description_is_sent_or_warned(provider):
    fmt = {"Json": {"schema": SCHEMA, "name": "answer", "description": "The answer."}}
    result = provider.call("hi", response_format=fmt)
    body = provider.body()
    provider.check(body)
    assert "The answer." not in json.dumps(body)
    if provider.key == "cohere":
        assert body["response_format"] == {"type": "json_object", "json_schema": SCHEMA}
        warned(result, "responseFormat.description", "Cohere")
        warned(result, "responseFormat.name", "Cohere")
    else:
        # Neither takes the format at all: the whole of it is warned.
        warned(result, "responseFormat", "no response format")


# --- a message's cache breakpoint ---------------------------------------------------------------


@pytest.mark.parametrize("provider", ["anthropic", "anthropic_aws"], indirect=True)
def test_a_messages_cache_control_goes_on_its_last_part(provider):
    cache = {"type": "ephemeral"}
    prompt = [{"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}],
               "provider_options": {"anthropic": {"cacheControl": cache}}},
              {"role": "assistant", "content": "ok",
               "provider_options": {"anthropic": {"cacheControl": cache}}},
              {"role": "user", "content": "c"}]
    result = provider.call(prompt)
    body = provider.body()
    provider.check(body)
    first, second = body["messages"][0]["content"], body["messages"][1]["content"]
    assert first == [{"type": "text", "text": "a"},
                     {"type": "text", "text": "b", "cache_control": cache}]
    assert second == [{"type": "text", "text": "ok", "cache_control": cache}]
    assert "cache_control" not in json.dumps(body["messages"][2])
    assert result["warnings"] == []


# --- the provider's own keys --------------------------------------------------------------------


@pytest.mark.parametrize("provider", list(PROVIDERS), indirect=True)
@pytest.mark.parametrize("place", ["part", "message", "tool"])
def test_a_misspelt_key_under_the_providers_own_member_is_warned_by_its_path(provider, place):
    own = provider.key
    options = {own: {"cacheControll": {"type": "ephemeral"}}}
    prompt = [{"role": "user", "content": [{"type": "text", "text": "hi"}]}]
    tools = None
    if place == "part":
        prompt[0]["content"][0]["provider_options"] = options
        path = "prompt[0].content[0].provider_options"
    elif place == "message":
        prompt[0]["provider_options"] = options
        path = "prompt[0].provider_options"
    else:
        tools = [dict(TOOL, provider_options=options)]
        path = "tools[0].provider_options"
    result = provider.call(prompt, **({"tools": tools} if tools else {}))
    body = provider.body()
    provider.check(body)
    assert "cacheControll" not in json.dumps(body)
    warning = warned(result, f"`{path}.{own}.cacheControll`")
    if provider.key == "anthropic" and place != "tool":
        # The hint names the key read there (alone or with its path).
        assert "cacheControl`?" in warning["Unsupported"]["details"]


@pytest.mark.parametrize("provider", list(PROVIDERS), indirect=True)
def test_a_call_option_key_the_provider_does_not_read_is_warned(provider):
    result = provider.call("hi", provider_options={provider.key: {"thinkng": {"type": "enabled"}}})
    warned(result, f"`provider_options.{provider.key}.thinkng`")


# A null setting is no setting: the body is the one sent without the key, with or without a
# reasoning effort for the provider to map.
NULL_SETTINGS = {"anthropic": "thinking", "bedrock": "reasoningConfig", "cohere": "thinking"}


@pytest.mark.parametrize("reasoning", [None, "high"])
@pytest.mark.parametrize("provider", list(PROVIDERS), indirect=True)
def test_a_null_provider_setting_counts_as_absent(provider, reasoning):
    opts = {"reasoning": reasoning} if reasoning else {}
    without = provider.call("hi", **opts)
    expected = provider.body()
    given_null = provider.call("hi", provider_options={
        provider.key: {NULL_SETTINGS[provider.key]: None}}, **opts)
    body = provider.body()
    provider.check(body)
    assert body == expected
    assert given_null["warnings"] == without["warnings"]


WRONG_TYPES = [
    ("anthropic", {"provider_options": {"anthropic": {"effort": 3}}},
     "provider_options.anthropic.effort", "a string"),
    ("anthropic", {"provider_options": {"anthropic": {"disableParallelToolUse": "yes"}}},
     "provider_options.anthropic.disableParallelToolUse", "a boolean"),
    ("anthropic", {"provider_options": {"anthropic": {"thinking": "enabled"}}},
     "provider_options.anthropic.thinking", "an object"),
    ("anthropic", {"tools": [dict(TOOL, provider_options={"anthropic": {"deferLoading": 1}})]},
     "tools[0].provider_options.anthropic.deferLoading", "a boolean"),
    ("anthropic", {"prompt": [{"role": "user", "content": [
        {"type": "text", "text": "hi", "provider_options": {"anthropic": {"cacheControl": "ephemeral"}}}]}]},
     "prompt[0].content[0].provider_options.anthropic.cacheControl", "an object"),
    ("anthropic_aws", {"provider_options": {"anthropic": {"mcpServers": {}}}},
     "provider_options.anthropic.mcpServers", "an array"),
    ("bedrock", {"provider_options": {"bedrock": {"reasoningConfig": True}}},
     "provider_options.bedrock.reasoningConfig", "an object"),
    ("bedrock", {"provider_options": {"bedrock": {"additionalModelRequestFields": [1]}}},
     "provider_options.bedrock.additionalModelRequestFields", "an object"),
    ("bedrock", {"prompt": [{"role": "user", "content": [
        {"type": "text", "text": "hi", "provider_options": {"bedrock": {"cachePoint": "default"}}}]}]},
     "prompt[0].content[0].provider_options.bedrock.cachePoint", "an object"),
    ("cohere", {"provider_options": {"cohere": {"thinking": "on"}}},
     "provider_options.cohere.thinking", "an object"),
]


@pytest.mark.parametrize("name, opts, path, expected", WRONG_TYPES,
                         ids=[f"{row[0]}-{row[2]}" for row in WRONG_TYPES])
def test_a_provider_setting_of_the_wrong_type_is_refused_before_sending(request, name, opts, path,
                                                                       expected):
    cls, mock = PROVIDERS[name]
    provider = cls(request.getfixturevalue(mock))
    prompt = opts.pop("prompt", "hi")
    with pytest.raises(qelvo.InvalidArgumentError) as refused:
        provider.call(prompt, **opts)
    assert f"`{path}`" in str(refused.value) and expected in str(refused.value)
    assert provider.mock.requests() == []


@pytest.mark.parametrize("plan", [False, True])
def test_cohere_sends_its_tool_plan_as_the_tool_plan_and_other_text_as_content(cohere_mock, plan):
    provider = Cohere(cohere_mock)
    prompt = conversation("sunny")
    text = {"type": "text", "text": "I will look it up."}
    if plan:
        text["provider_options"] = {"cohere": {"toolPlan": True}}
    prompt[1]["content"].insert(0, text)
    result = provider.call(prompt, tools=[TOOL])
    body = provider.body()
    provider.check(body)
    if plan:
        assert body["messages"][1]["tool_plan"] == "I will look it up."
        assert "content" not in body["messages"][1]
    else:
        assert "tool_plan" not in body["messages"][1]
        assert body["messages"][1]["content"] == [{"type": "text", "text": "I will look it up."}]
    assert result["warnings"] == []


THINKING = {"provider_options": {"anthropic": {"thinking": {"type": "enabled", "budgetTokens": 2000}}}}


def thought_turn(provider):
    """The response messages of an answer with thinking on: a signed and a redacted thinking
    block, then the text."""
    provider.mock.reset()
    provider.mock.script("/v1/messages", {"json": message([
        {"type": "thinking", "thinking": "hmm", "signature": "sig"},
        {"type": "redacted_thinking", "data": "opaque"},
        {"type": "text", "text": "42", "citations": None}])})
    return json.loads(provider.model().generate_text('"Think."', json.dumps(THINKING)))[
        "response_messages"]


@pytest.mark.parametrize("provider", ["anthropic", "anthropic_aws"], indirect=True)
def test_an_anthropic_conversation_sends_its_reasoning_back_with_its_signature(provider):
    prompt = [{"role": "user", "content": "Think."}, *thought_turn(provider),
              {"role": "user", "content": "Again."}]
    result = provider.call(prompt, **THINKING)
    body = provider.body()
    provider.check(body)
    assert body["messages"][1]["content"] == [
        {"type": "thinking", "thinking": "hmm", "signature": "sig"},
        {"type": "redacted_thinking", "data": "opaque"}, {"type": "text", "text": "42"}]
    assert result["warnings"] == []


# The same conversation continued with thinking off: Anthropic takes no thinking block in such a
# call, so they are left out, with the one Unsupported "reasoning" warning every provider gives for
# reasoning it does not send back, naming each message and why.
@pytest.mark.parametrize("provider", ["anthropic", "anthropic_aws"], indirect=True)
def test_reasoning_given_back_to_a_call_with_thinking_off_is_left_out_saying_why(provider):
    turn = thought_turn(provider)
    prompt = [{"role": "user", "content": "Think."}, *turn, {"role": "user", "content": "Again."},
              *turn, {"role": "user", "content": "Once more."}]
    result = provider.call(prompt)
    body = provider.body()
    provider.check(body)
    assert [m["content"] for m in body["messages"][1::2]] == [[{"type": "text", "text": "42"}]] * 2
    assert result["warnings"] == [{"Unsupported": {"feature": "reasoning", "details": (
        "Anthropic takes reasoning back only in a call with thinking on, and this call has "
        "thinking off: the reasoning of the assistant messages at prompt index 1 and 3 is not "
        "sent")}}]
