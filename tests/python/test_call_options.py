"""Every call option on every provider with a folder: sent in the provider's own form (the
recorded body checked by the provider SDK's request types where there are some), or warned about
by name. Also the warnings for option keys nobody reads (at the top, under "timeout" and under a
provider's own "provider_options" member) and for a provider-executed tool a provider does not
know."""

import json

import pytest
from anthropic.types.message_create_params import MessageCreateParamsNonStreaming
from botocore import session as botocore_session
from botocore.validate import ParamValidator
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletion
from openai.types.chat.completion_create_params import CompletionCreateParamsNonStreaming
from pydantic import TypeAdapter

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture
from test_google import sdk_check_request as check_google

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

CHAT_REPLY = {
    "id": "r1", "object": "chat.completion", "created": 0, "model": "m",
    "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
}
ChatCompletion.model_validate(CHAT_REPLY)

VERTEX_BASE = "/v1beta1/projects/proj/locations/us-central1/publishers/google"
BEDROCK_CLAUDE = "anthropic.claude-sonnet-4-20250514-v1:0"


class Provider:
    """One provider: how its model is made against its mock, how the sent body is read back and
    which of the provider SDK's request types it must satisfy."""

    def __init__(self, name, fixture, make, check=None):
        self.name, self.fixture, self.make, self.check = name, fixture, make, check


def bodies(mock):
    out = []
    for request in mock.requests():
        body = request["body"]
        if request["path"].startswith("/__"):
            continue
        out.append(json.loads(body) if isinstance(body, str) else body)
    return out


def check_openai(body):
    TypeAdapter(CompletionCreateParamsNonStreaming).validate_python(body)


def check_anthropic(body):
    TypeAdapter(MessageCreateParamsNonStreaming).validate_python(body)


_CONVERSE = botocore_session.get_session().get_service_model("bedrock-runtime") \
    .operation_model("Converse").input_shape


def check_bedrock(body):
    report = ParamValidator().validate({"modelId": BEDROCK_CLAUDE, **body}, _CONVERSE)
    assert not report.has_errors(), report.generate_report()


def check_mistral(body):
    mistral_models.ChatCompletionRequest.model_validate(body)


PROVIDERS = {
    "openai": Provider("openai", "openai_mock",
                       lambda m: qelvo.openai("sk", "gpt-4o", m.base_url), check_openai),
    "azure": Provider("azure", "openai_mock",
                      lambda m: qelvo.azure("az", "", "gpt-4o", None, m.url + "/openai"), check_openai),
    "anthropic": Provider("anthropic", "anthropic_mock",
                          lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url + "/v1/"),
                          check_anthropic),
    "anthropic_aws": Provider("anthropic_aws", "anthropic_mock",
                              lambda m: qelvo.anthropic_aws("aws-key", "us-east-1",
                                                            "claude-sonnet-4-5", m.url + "/v1/"),
                              check_anthropic),
    "gemini": Provider("gemini", "google_mock",
                       lambda m: qelvo.google("k", "gemini-2.5-flash", m.url + "/v1beta/"), check_google),
    "vertex": Provider("vertex", "google_mock",
                       lambda m: qelvo.vertex("t", "proj", "us-central1", "gemini-2.5-flash",
                                              m.url + VERTEX_BASE), check_google),
    "bedrock": Provider("bedrock", "bedrock_mock",
                        lambda m: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1",
                                                BEDROCK_CLAUDE, m.base_url + "/"), check_bedrock),
    "cohere": Provider("cohere", "cohere_mock",
                       lambda m: qelvo.cohere("k", "command-a", m.base_url + "/")),
    "mistral": Provider("mistral", "chat_mock",
                        lambda m: qelvo.mistral("k", "mistral-large-latest", m.base_url + "/"),
                        check_mistral),
    "xai": Provider("xai", "chat_mock", lambda m: qelvo.xai("k", "grok-4", m.base_url + "/"), check_openai),
}


@pytest.fixture
def call(request):
    """call(provider, opts, prompt="hi") -> (result, sent body): one generate_text call against
    the provider's mock, whose sent body must satisfy the SDK's request types."""

    def run(provider, opts, prompt="hi", model=None):
        p = PROVIDERS[provider]
        mock = request.getfixturevalue(p.fixture)
        if p.fixture == "chat_mock":
            mock.script({"json": CHAT_REPLY})
        else:
            mock.reset()
        made = model(mock) if model else p.make(mock)
        result = json.loads(made.generate_text(json.dumps(prompt), json.dumps(opts)))
        (body,) = bodies(mock)
        if p.check:
            p.check({k: v for k, v in body.items() if k != "x_extra"})
        return result, body

    return run


def warned(result):
    return {w["Unsupported"]["feature"]: w["Unsupported"].get("details")
            for w in result["warnings"] if "Unsupported" in w}


def at(body, path):
    for key in path:
        if not isinstance(body, dict) or key not in body:
            return KeyError(".".join(path))
        body = body[key]
    return body


WEATHER = {"type": "function", "name": "weather", "description": "Weather",
           "input_schema": {"type": "object", "properties": {"city": {"type": "string"}}}}
SCHEMA = {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]}

# The call options, each given alone.
OPTIONS = {
    "max_output_tokens": {"max_output_tokens": 77},
    "temperature": {"temperature": 0.25},
    "top_p": {"top_p": 0.5},
    "top_k": {"top_k": 7},
    "presence_penalty": {"presence_penalty": 0.3},
    "frequency_penalty": {"frequency_penalty": 0.4},
    "seed": {"seed": 11},
    "stop_sequences": {"stop_sequences": ["END"]},
    "reasoning": {"reasoning": "high"},
    "response_format": {"response_format": {"Json": {"schema": SCHEMA}}},
    "tool_choice": {"tools": [WEATHER], "tool_choice": "required"},
    "body_overrides": {"body_overrides": {"x_extra": 1}},
}


def W(feature):
    """The option is left out with the Unsupported warning of `feature`."""
    return ("warned", feature)


# Where each provider sends each option: a path in the body and the value there, or W(...).
EXPECTED = {
    "openai": {
        "max_output_tokens": (("max_tokens",), 77), "temperature": (("temperature",), 0.25),
        "top_p": (("top_p",), 0.5), "top_k": W("topK"),
        "presence_penalty": (("presence_penalty",), 0.3),
        "frequency_penalty": (("frequency_penalty",), 0.4), "seed": (("seed",), 11),
        "stop_sequences": (("stop",), ["END"]), "reasoning": (("reasoning_effort",), "high"),
        "response_format": (("response_format", "type"), "json_schema"),
        "tool_choice": (("tool_choice",), "required"), "body_overrides": (("x_extra",), 1),
    },
    "anthropic": {
        "max_output_tokens": (("max_tokens",), 77), "temperature": (("temperature",), 0.25),
        "top_p": (("top_p",), 0.5), "top_k": (("top_k",), 7),
        "presence_penalty": W("presencePenalty"), "frequency_penalty": W("frequencyPenalty"),
        "seed": W("seed"), "stop_sequences": (("stop_sequences",), ["END"]),
        "reasoning": (("thinking", "type"), "enabled"),
        "response_format": W("responseFormat"),
        "tool_choice": (("tool_choice", "type"), "any"), "body_overrides": (("x_extra",), 1),
    },
    "gemini": {
        "max_output_tokens": (("generationConfig", "maxOutputTokens"), 77),
        "temperature": (("generationConfig", "temperature"), 0.25),
        "top_p": (("generationConfig", "topP"), 0.5), "top_k": (("generationConfig", "topK"), 7),
        "presence_penalty": (("generationConfig", "presencePenalty"), 0.3),
        "frequency_penalty": (("generationConfig", "frequencyPenalty"), 0.4),
        "seed": (("generationConfig", "seed"), 11),
        "stop_sequences": (("generationConfig", "stopSequences"), ["END"]),
        "reasoning": (("generationConfig", "thinkingConfig"), {"thinkingBudget": 16384}),
        "response_format": (("generationConfig", "responseMimeType"), "application/json"),
        "tool_choice": (("toolConfig", "functionCallingConfig", "mode"), "ANY"),
        "body_overrides": (("x_extra",), 1),
    },
    "bedrock": {
        "max_output_tokens": (("inferenceConfig", "maxTokens"), 77),
        "temperature": (("inferenceConfig", "temperature"), 0.25),
        "top_p": (("inferenceConfig", "topP"), 0.5),
        "top_k": (("additionalModelRequestFields", "top_k"), 7),
        "presence_penalty": W("presencePenalty"), "frequency_penalty": W("frequencyPenalty"),
        "seed": W("seed"), "stop_sequences": (("inferenceConfig", "stopSequences"), ["END"]),
        "reasoning": (("additionalModelRequestFields", "thinking"),
                      {"type": "enabled", "budget_tokens": 16384}),
        "response_format": W("responseFormat"),
        "tool_choice": (("toolConfig", "toolChoice"), {"any": {}}),
        "body_overrides": (("x_extra",), 1),
    },
    "cohere": {
        "max_output_tokens": (("max_tokens",), 77), "temperature": (("temperature",), 0.25),
        "top_p": (("p",), 0.5), "top_k": (("k",), 7),
        "presence_penalty": (("presence_penalty",), 0.3),
        "frequency_penalty": (("frequency_penalty",), 0.4), "seed": (("seed",), 11),
        "stop_sequences": (("stop_sequences",), ["END"]),
        "reasoning": (("thinking", "type"), "enabled"),
        "response_format": (("response_format", "type"), "json_object"),
        "tool_choice": (("tool_choice",), "REQUIRED"), "body_overrides": (("x_extra",), 1),
    },
    "mistral": {
        "max_output_tokens": (("max_tokens",), 77), "temperature": (("temperature",), 0.25),
        "top_p": (("top_p",), 0.5), "top_k": (("top_k",), 7),
        "presence_penalty": (("presence_penalty",), 0.3),
        "frequency_penalty": (("frequency_penalty",), 0.4), "seed": (("random_seed",), 11),
        "stop_sequences": (("stop",), ["END"]), "reasoning": (("reasoning_effort",), "high"),
        "response_format": (("response_format", "type"), "json_schema"),
        "tool_choice": (("tool_choice",), "any"), "body_overrides": (("x_extra",), 1),
    },
    "xai": {
        "max_output_tokens": (("max_completion_tokens",), 77),
        "temperature": (("temperature",), 0.25), "top_p": (("top_p",), 0.5), "top_k": W("topK"),
        "presence_penalty": W("presencePenalty"), "frequency_penalty": W("frequencyPenalty"),
        "seed": (("seed",), 11), "stop_sequences": W("stopSequences"),
        "reasoning": (("reasoning_effort",), "high"),
        "response_format": (("response_format", "type"), "json_schema"),
        "tool_choice": (("tool_choice",), "required"), "body_overrides": (("x_extra",), 1),
    },
}
EXPECTED["azure"] = EXPECTED["openai"]
EXPECTED["anthropic_aws"] = EXPECTED["anthropic"]
EXPECTED["vertex"] = EXPECTED["gemini"]


@pytest.mark.parametrize("option", OPTIONS)
@pytest.mark.parametrize("provider", PROVIDERS)
def test_every_option_is_sent_or_warned_by_name(call, provider, option):
    result, body = call(provider, OPTIONS[option])
    expected = EXPECTED[provider][option]
    if expected[0] == "warned":
        assert expected[1] in warned(result), (body, result["warnings"])
        # The warning says why the option is not sent.
        assert warned(result)[expected[1]], result["warnings"]
        return
    path, value = expected
    assert at(body, path) == value, body
    assert not warned(result), result["warnings"]


@pytest.mark.parametrize("provider", PROVIDERS)
def test_no_option_sends_a_plain_body_without_warnings(call, provider):
    result, _ = call(provider, {})
    assert result["warnings"] == []


def test_gemini_reasoning_follows_the_model_generation(call):
    def sent(model_id, effort):
        result, body = call("gemini", {"reasoning": effort},
                            model=lambda m: qelvo.google("k", model_id, m.url + "/v1beta/"))
        return body.get("generationConfig", {}).get("thinkingConfig"), result["warnings"]

    assert sent("gemini-3-pro-preview", "low") == ({"thinkingLevel": "low"}, [])
    assert sent("gemini-3-flash-preview", "xhigh") == ({"thinkingLevel": "high"}, [])
    level, warnings = sent("gemini-3-flash-preview", "none")
    assert level == {"thinkingLevel": "minimal"}
    assert [next(iter(w)) for w in warnings] == ["Compatibility"]
    assert sent("gemini-2.5-flash", "none") == ({"thinkingBudget": 0}, [])
    budget, warnings = sent("gemini-2.5-pro", "none")
    assert budget == {"thinkingBudget": 128} and len(warnings) == 1
    assert sent("gemini-2.5-flash", "provider-default") == (None, [])
    config, warnings = sent("gemini-1.5-pro", "high")
    assert config is None
    assert warnings[0]["Unsupported"]["feature"] == "reasoning"


def test_bedrock_reasoning_and_top_k_only_where_the_model_takes_them(call):
    nova = "amazon.nova-pro-v1:0"
    llama = "meta.llama3-70b-instruct-v1:0"

    def on(model_id, opts):
        return call("bedrock", opts, model=lambda m: qelvo.bedrock(
            ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", model_id, m.base_url + "/"))

    # No limit given: the effort's budget gets room for an answer beside it.
    _, body = call("bedrock", {"reasoning": "low"})
    assert body["inferenceConfig"] == {"maxTokens": 4096 + 2048}
    # The caller's own reasoningConfig wins over the effort.
    _, body = call("bedrock", {"reasoning": "high", "max_output_tokens": 10, "provider_options": {
        "bedrock": {"reasoningConfig": {"type": "enabled", "budgetTokens": 1500}}}})
    assert body["additionalModelRequestFields"]["thinking"]["budget_tokens"] == 1500
    assert body["inferenceConfig"] == {"maxTokens": 1510}
    result, body = on(llama, {"reasoning": "high", "top_k": 5})
    assert set(warned(result)) == {"reasoning", "topK"}
    assert "additionalModelRequestFields" not in body and "inferenceConfig" not in body
    _, body = on(nova, {"top_k": 5})
    assert body["additionalModelRequestFields"] == {"inferenceConfig": {"topK": 5}}
    result, body = call("bedrock", {"top_k": 2.5})
    assert "topK" in warned(result) and "additionalModelRequestFields" not in body


# top_k where the endpoint declares an integer for it (Cohere's `k`, Mistral's and Anthropic's
# `top_k`, the Claude and Nova fields on Bedrock, the chat services of the registry that take one):
# a whole bound goes as that integer (`5`, not `5.0`), and one with a fraction, which has no such
# form, is left out with one text for all of them. DeepSeek's API has no top_k.
def registered_entry(profile):
    def make(m):
        qelvo.register_providers(json.dumps({"providers": [{
            "name": "top-k-test", "base_url": m.base_url, "api_key": "k", "profile": profile}]}))
        return qelvo.provider("top-k-test", "k", "m")
    return make


def bedrock_model(model_id):
    return lambda m: qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", model_id,
                                   m.base_url + "/")


TOP_K = {
    "cohere": ("cohere", None, ("k",), "Cohere"),
    "mistral": ("mistral", None, ("top_k",), "Mistral"),
    "anthropic": ("anthropic", None, ("top_k",), "Anthropic"),
    "bedrock claude": ("bedrock", None, ("additionalModelRequestFields", "top_k"), "Bedrock"),
    "bedrock nova": ("bedrock", bedrock_model("amazon.nova-pro-v1:0"),
                     ("additionalModelRequestFields", "inferenceConfig", "topK"), "Bedrock"),
    "deepseek": ("openai", lambda m: qelvo.deepseek("k", "deepseek-chat", m.base_url), None, None),
    "togetherai": ("openai", lambda m: qelvo.provider("togetherai", "k", "m", base_url=m.base_url),
                   ("top_k",), "togetherai"),
    "registered": ("openai", registered_entry({}), ("top_k",), "top-k-test"),
}


@pytest.mark.parametrize("top_k", [5, 5.5])
@pytest.mark.parametrize("endpoint", TOP_K)
def test_top_k_goes_in_the_type_the_endpoint_declares(call, endpoint, top_k):
    provider, model, path, named = TOP_K[endpoint]
    result, body = call(provider, {"top_k": top_k}, model=model)
    if path is None:
        assert warned(result) == {"topK": "deepseek's chat-completions API has no top_k, so topK "
                                          "is not sent"} and "top_k" not in body
    elif top_k == 5:
        sent = at(body, path)
        assert (sent, type(sent)) == (5, int), body
        assert result["warnings"] == []
    else:
        assert warned(result) == {"topK": f"{named} takes a whole number for topK, not 5.5"}
        assert isinstance(at(body, path), KeyError), body


# xAI's reasoning models refuse stop sequences and both penalties (its docs say so of
# grok-3-mini, grok-4 and grok-code); every other grok model takes them as OpenAI's request does.
XAI_SETTINGS = {"stop_sequences": ["END"], "presence_penalty": 0.3, "frequency_penalty": 0.4}
XAI_SENT = {"stop": ["END"], "presence_penalty": 0.3, "frequency_penalty": 0.4}
XAI_MODELS = {
    "grok-4": False, "grok-4-0709": False, "grok-4-fast-reasoning": False,
    "grok-4-1-fast-reasoning": False, "grok-3-mini": False, "grok-code-fast-1": False,
    "grok-3": True, "grok-3-fast": True, "grok-2-1212": True, "grok-4-fast-non-reasoning": True,
    "grok-4-1-fast-non-reasoning": True,
}


@pytest.mark.parametrize("model_id", XAI_MODELS)
def test_xai_drops_stop_and_penalties_only_for_its_reasoning_models(call, model_id):
    result, body = call("xai", XAI_SETTINGS,
                        model=lambda m: qelvo.xai("k", model_id, m.base_url + "/"))
    if XAI_MODELS[model_id]:
        assert {k: body.get(k) for k in XAI_SENT} == XAI_SENT
        assert result["warnings"] == []
    else:
        assert not set(XAI_SENT) & set(body)
        assert warned(result) == {
            feature: f"{feature} is not supported by {model_id}, a reasoning model"
            for feature in ("frequencyPenalty", "presencePenalty", "stopSequences")}


UNKNOWN_KEYS = [
    ({"max_tokens": 5}, "max_tokens",
     "unknown option `max_tokens`; did you mean `max_output_tokens`?"),
    ({"stop": ["x"]}, "stop", "unknown option `stop`; did you mean `stop_sequences`?"),
    ({"timeout": {"total": 5000}}, "timeout.total",
     "unknown option `timeout.total`; did you mean `total_ms`?"),
    ({"maxOutputTokens": 5}, "maxOutputTokens",
     "unknown option `maxOutputTokens`; did you mean `max_output_tokens`?"),
    ({"temprature": 0.5}, "temprature",
     "unknown option `temprature`; did you mean `temperature`?"),
    ({"model": "x"}, "model", "unknown option `model`"),
]


@pytest.mark.parametrize("opts,feature,details", UNKNOWN_KEYS)
def test_an_unknown_option_key_is_warned_about_once_with_the_nearest_key(call, opts, feature, details):
    result, body = call("anthropic", opts)
    assert result["warnings"] == [{"Unsupported": {"feature": feature, "details": details}}]
    assert body["max_tokens"] != 5  # the misspelt limit is not taken for the real one


def test_unknown_option_keys_come_first_in_a_stream_too(openai_mock):
    openai_mock.reset()
    model = qelvo.openai("sk", "gpt-4o", openai_mock.base_url)
    parts = [json.loads(p) for p in model.stream_text('"hi"', json.dumps({"max_tokens": 5, "top_k": 3}))]
    start = parts[0]["StreamStart"]
    assert [w["Unsupported"]["feature"] for w in start["warnings"]] == ["max_tokens", "topK"]
    done = json.loads(model.consume_stream_text('"hi"', json.dumps({"stop": ["x"]})))
    assert [w["Unsupported"]["feature"] for w in done["warnings"]] == ["stop"]


# A key each provider does not read under its own member, and the nearest key it does read.
PROVIDER_KEYS = {
    "openai": ("openai", "reasoningEfort", "reasoningEffort"),
    "azure": ("openai", "reasoning_effort", "reasoningEffort"),
    "anthropic": ("anthropic", "thinkingBudget", "thinking"),
    "anthropic_aws": ("anthropic", "thinkingBudget", "thinking"),
    "gemini": ("google", "thinkingConfig", None),
    "vertex": ("vertex", "labels", None),
    "bedrock": ("bedrock", "reasoning_config", "reasoningConfig"),
    "cohere": ("cohere", "thinking_budget", "thinking"),
    "mistral": ("mistral", "safe_prompt", None),
    "xai": ("xai", "search_parameters", "searchParameters"),
}


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_provider_option_the_provider_does_not_read_is_warned_about(call, provider):
    member, key, nearest = PROVIDER_KEYS[provider]
    # Another provider's member is that provider's: no word about it.
    other = "tavily" if member != "tavily" else "openai"
    opts = {"provider_options": {member: {key: 1}, other: {"anything": 1}}}
    result, _ = call(provider, opts)
    path = f"provider_options.{member}.{key}"
    (warning,) = result["warnings"]
    assert warning["Unsupported"]["feature"] == path
    details = warning["Unsupported"]["details"]
    assert details.startswith(f"unknown option `{path}`")
    if nearest:
        assert details.endswith(f"; did you mean `{nearest}`?")


def test_a_provider_option_the_provider_reads_gives_no_warning(call):
    result, body = call("openai", {"provider_options": {"openai": {"reasoningEffort": "low", "user": "u"}}})
    assert (body["reasoning_effort"], body["user"], result["warnings"]) == ("low", "u", [])


FOREIGN_TOOL = {"type": "provider", "id": "anthropic.web_search_20250305", "name": "web_search",
                "args": {"max_uses": 1}}
OTHER_FOREIGN_TOOL = {"type": "provider", "id": "google.google_search", "name": "google_search", "args": {}}


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_provider_tool_the_provider_does_not_know_is_left_out_with_a_warning(call, provider):
    tool = OTHER_FOREIGN_TOOL if provider in ("anthropic", "anthropic_aws") else FOREIGN_TOOL
    if provider in ("gemini", "vertex"):
        tool = FOREIGN_TOOL
    result, body = call(provider, {"tools": [WEATHER, tool]})
    assert f"provider-defined tool {tool['id']}" in warned(result), result["warnings"]
    assert tool["name"] not in json.dumps(body.get("tools", body.get("toolConfig", [])))
