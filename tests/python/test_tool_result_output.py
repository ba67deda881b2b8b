"""A typed tool output reaches the model as its value on every provider, never as the JSON text
of its wrapper: a text as its text, a JSON value as its compact JSON text (or as the value where
the endpoint takes JSON, Gemini's and Vertex AI's function response), content items as the
endpoint's own blocks where it takes them and one a line where it takes text, and an error
output with the provider's error mark, or warned about where the provider has none. One send
table over the providers x the output forms, against each provider's mock; every body sent is
checked with the provider's SDK request types. An item whose words or name no provider could send
as given (a text item without a string "text", a file whose "filename" is no string) is refused
by its path on every provider before anything is sent."""

import json

import pytest

import qelvo
# The table's providers, and the mocks they run against (fixtures).
from test_file_parts import (  # noqa: F401
    XAI, Anthropic, Azure, Bedrock, Cohere, Gemini, Mistral, OpenAIChat, Vertex, anthropic_mock,
    bedrock_mock, chat_mock, cohere_mock, google_mock, openai_mock)


class DeepSeek(XAI):
    """A registry entry: the chat-completions protocol as OpenAI's SDK declares it."""

    name, label = "deepseek", "deepseek"

    def model(self, mock):
        return qelvo.deepseek("k", "deepseek-chat", mock.base_url)


class AnthropicAws(Anthropic):
    """Anthropic on AWS: the same Messages body, signed."""

    name = "anthropic_aws"

    def model(self, mock):
        return qelvo.anthropic_aws("aws-key", "us-east-1", "claude-sonnet-4-5", mock.url + "/v1/")


PROVIDERS = [OpenAIChat(), Azure(), DeepSeek(), XAI(), Mistral(), Cohere(), Gemini(), Vertex(),
             Anthropic(), AnthropicAws(), Bedrock()]
TEXT_MESSAGES = (OpenAIChat, XAI, Mistral, Cohere)  # DeepSeek and Azure are OpenAIChat/XAI kin

SUM = {"sum": 42, "terms": [40, 2]}
FAILURE = {"code": 7, "message": "division by zero"}
ITEMS = [{"type": "text", "text": "Sum: 42"}, {"type": "text", "text": "Terms: 40, 2"}]

# form: (the part's result, its is_error flag, the text a text-only tool message carries, the
# JSON value where the endpoint takes one (None: the text), whether the result failed)
FORMS = {
    "text": ({"type": "text", "value": "42"}, None, "42", None, False),
    "json": ({"type": "json", "value": SUM}, None, '{"sum":42,"terms":[40,2]}', SUM, False),
    "content": ({"type": "content", "value": ITEMS}, None, "Sum: 42\nTerms: 40, 2", None, False),
    "error-text": ({"type": "error-text", "value": "division by zero"}, None, "division by zero",
                   None, True),
    "error-json": ({"type": "error-json", "value": FAILURE}, None,
                   '{"code":7,"message":"division by zero"}', FAILURE, True),
    "json-flagged": ({"type": "json", "value": SUM}, True, '{"sum":42,"terms":[40,2]}', SUM, True),
    "execution-denied": ({"type": "execution-denied", "value": "The user refused."}, None,
                         "The user refused.", None, False),
    "content-not-a-list": ({"type": "content", "value": "42"}, None, "42", None, False),
    "text-not-a-string": ({"type": "text", "value": {"sum": 42}}, None, '{"sum":42}', None, False),
    # What is no typed output is the tool's own JSON, as it always was.
    "plain-string": ("42", None, "42", None, False),
    "plain-object": ({"sum": 42}, None, '{"sum":42}', None, False),
    "unknown-type": ({"type": "table", "value": [1, 2]}, None, '{"type":"table","value":[1,2]}',
                     None, False),
}


# The call id has Mistral's form (nine letters and digits), which every provider sends as given.
def prompt_with(result, is_error):
    part = {"type": "tool_result", "tool_call_id": "callAdd01", "tool_name": "add", "result": result}
    if is_error is not None:
        part["is_error"] = is_error
    return json.dumps([
        {"role": "user", "content": "Add 40 and 2."},
        {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "callAdd01",
                                           "tool_name": "add", "input": {"a": 40, "b": 2}}]},
        {"role": "tool", "content": [part]}])


def expected(provider, form):
    """The tool result as the provider's body holds it."""
    result, _, text, value, failed = FORMS[form]
    if isinstance(provider, Gemini):
        return {"name": "add", "error" if failed else "content": text if value is None else value}
    if isinstance(provider, Anthropic):
        sent = {"type": "tool_result", "tool_use_id": "callAdd01",
                "content": ITEMS if form == "content" else text}
        return dict(sent, is_error=True) if failed else sent
    if isinstance(provider, Bedrock):
        blocks = [{"text": item["text"]} for item in ITEMS] if form == "content" else [{"text": text}]
        sent = {"toolUseId": "callAdd01", "content": blocks}
        return dict(sent, status="error") if failed else sent
    return text


def sent_result(provider, body):
    if isinstance(provider, Gemini):
        return body["contents"][-1]["parts"][0]["functionResponse"]["response"]
    if isinstance(provider, Anthropic):
        return body["messages"][-1]["content"][-1]
    if isinstance(provider, Bedrock):
        return body["messages"][-1]["content"][-1]["toolResult"]
    (tool,) = [m for m in body["messages"] if m["role"] == "tool"]
    assert tool["tool_call_id"] == "callAdd01"
    return tool["content"]


TABLE = [(p, form) for p in PROVIDERS for form in FORMS]


@pytest.mark.parametrize("provider, form", TABLE, ids=[f"{p.name}-{f}" for p, f in TABLE])
def test_a_typed_tool_output_is_sent_as_its_value(request, provider, form):
    result, is_error, _, _, failed = FORMS[form]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    answer = json.loads(provider.model(mock).generate_text(prompt_with(result, is_error)))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    assert sent_result(provider, body) == expected(provider, form)
    # A tool message has no error mark: a failed result is sent without it, and said so.
    flagged = [w["Unsupported"]["details"] for w in answer["warnings"]
               if w.get("Unsupported", {}).get("feature") == "is_error"]
    if isinstance(provider, TEXT_MESSAGES) and failed:
        (details,) = flagged
        assert provider.label in details and "callAdd01" in details, details
    else:
        assert flagged == []


@pytest.mark.parametrize("provider", PROVIDERS, ids=[p.name for p in PROVIDERS])
def test_the_stream_call_sends_the_same_value(request, provider):
    result, is_error, *_ = FORMS["content"]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock, stream=True)
    list(provider.model(mock).stream_text(prompt_with(result, is_error)))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    assert sent_result(provider, body) == expected(provider, "content")


# ---------------------------------------------------------------- items that cannot be sent

PDF_DATA = {"type": "data", "data": "JVBERi0xLjQK"}
AT = "prompt[2].content[0].result.value[1]"

# form: (the part's result, the refusal's text). Each bad item stands after a good one, in the
# tool message at prompt index 2; sent, a text item without a string "text" would reach the model
# as an empty text, a file's name that is no string as a file without its name.
ITEM_FORMS = {
    "text a number": ({"type": "content", "value": [ITEMS[0], {"type": "text", "text": 4242}]},
                      f"invalid type for `{AT}.text`: integer `4242`, expected a string"),
    "text a boolean": ({"type": "content", "value": [ITEMS[0], {"type": "text", "text": True}]},
                       f"invalid type for `{AT}.text`: boolean `true`, expected a string"),
    "text an object": ({"type": "content",
                        "value": [ITEMS[0], {"type": "text", "text": {"words": "Terms"}}]},
                       f"invalid type for `{AT}.text`: object, expected a string"),
    "text null": ({"type": "content", "value": [ITEMS[0], {"type": "text", "text": None}]},
                  f"missing field `text` in `{AT}`"),
    "value in place of text": ({"type": "content",
                                "value": [ITEMS[0], {"type": "text", "value": "Terms: 40, 2"}]},
                               f"missing field `text` in `{AT}`"),
    "file name a number": ({"type": "content", "value": [
        ITEMS[0], {"type": "file", "mediaType": "application/pdf", "filename": 7, "data": PDF_DATA}]},
        f"invalid type for `{AT}.filename`: integer `7`, expected a string"),
    # A list output's files are read as files too (Anthropic takes them as blocks).
    "file name a number in a list output": (
        [ITEMS[0], {"type": "file", "mediaType": "application/pdf", "filename": [], "data": PDF_DATA}],
        "invalid type for `prompt[2].content[0].result[1].filename`: array, expected a string"),
}
ITEM_TABLE = [(p, form) for p in PROVIDERS for form in ITEM_FORMS]


def refused_unsent(request, provider, result, stream=False):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock, stream=stream)
    model = provider.model(mock)
    with pytest.raises(qelvo.InvalidArgumentError) as caught:
        if stream:
            list(model.stream_text(prompt_with(result, None)))
        else:
            model.generate_text(prompt_with(result, None))
    assert provider.bodies(mock) == []
    return str(caught.value)


@pytest.mark.parametrize("provider, form", ITEM_TABLE,
                         ids=[f"{p.name}-{f}" for p, f in ITEM_TABLE])
def test_an_item_without_its_words_is_refused_by_its_path_before_sending(request, provider, form):
    result, refusal = ITEM_FORMS[form]
    assert refused_unsent(request, provider, result) == "invalid argument: " + refusal


@pytest.mark.parametrize("provider", PROVIDERS, ids=[p.name for p in PROVIDERS])
def test_the_stream_call_refuses_it_the_same_way(request, provider):
    result, refusal = ITEM_FORMS["text a number"]
    assert refused_unsent(request, provider, result, stream=True) == "invalid argument: " + refusal
