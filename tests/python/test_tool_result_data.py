"""A file inside a tool result's output reaches every provider as sound data in the provider's
own form, or the call is refused by name before anything is sent; never base64 letters in the
tool's text, never a file the API cannot decode. One table over the providers x the forms of a
tool result's file (both spellings, base64 as callers write it, data URLs, bad padding, text that
is no base64, a file item without its data, media the provider cannot carry), against each
provider's mock; each body sent is checked with the provider's SDK types."""

import base64
import json

import pytest

import qelvo
# The table's providers, and the mocks they run against (fixtures).
from test_file_parts import (  # noqa: F401
    PNG, WAV, Anthropic, Bedrock, Gemini, anthropic_mock, bedrock_mock, chat_mock, cohere_mock,
    google_mock, openai_mock)
from test_file_parts import PROVIDERS as FILE_PROVIDERS
from test_inline_data import strings_in, written_forms

# PNG and three bytes that the two alphabets write apart; its text ends in one "=".
RAW = PNG + b"\xfb\xfb\xfb"
STANDARD = base64.b64encode(RAW).decode()
FORMS = written_forms(RAW)
TEXT = {"type": "text", "text": "Here it is."}
URL = "https://generativelanguage.googleapis.com/v1beta/files/shot.png"
REFERENCE = {"anthropic": "file_01", "google": URL, "vertex": "gs://qelvo-bucket/shot.png"}


def file_item(data, media_type="image/png"):
    return {"type": "file", "mediaType": media_type, "data": data}


def block(data, media_type="image/png"):
    """Anthropic's own spelling of an image."""
    return {"type": "image", "source": {"type": "base64", "media_type": media_type, "data": data}}


def content(item):
    return {"type": "content", "value": [TEXT, item]}


# The output of each form, and what it is: the PNG that every provider taking files gets as
# STANDARD ("sent", "data-url", "list": in a list that is not a content output), the words of
# the refusal that every provider gives where the prompt is read (a tuple), or a WAV file.
CASES = {
    **{f"file-{name}": (content(file_item({"type": "data", "data": text})), "sent")
       for name, text in FORMS.items()},
    **{f"block-{name}": (content(block(text)), "sent") for name, text in FORMS.items()},
    "file-untagged-data": (content(file_item({"data": FORMS["unpadded"]})), "sent"),
    "file-data-url": (content(file_item({"data": "data:image/png;base64," + FORMS["url-safe"]})),
                      "sent"),
    "file-url-data-url": (content(file_item({"type": "url", "url": "DATA:image/png;BASE64,"
                                             + FORMS["url-safe-unpadded"]})), "data-url"),
    "file-url-upper-case-type": (content(file_item(
        {"type": "url", "url": "data:image/png;base64," + STANDARD}, "Image/Png")), "data-url"),
    "file-upper-case-type": (content(file_item({"type": "data", "data": STANDARD}, "IMAGE/PNG")),
                             "sent"),
    "block-upper-case-type": (content(block(STANDARD, "Image/PNG")), "sent"),
    "block-list": ([TEXT, block(FORMS["url-safe-unpadded"])], "list"),
    "bad-one-pad-after-two": (content(file_item({"type": "data", "data": "QQ="})),
                              ("result.value[1].data.data is not base64", "1 '=' after 2 letters")),
    "bad-two-pads-after-three": (content(block("QUI==")),
                                 ("result.value[1].source.data is not base64", "2 '=' after 3")),
    "bad-padding-alone": ([TEXT, block("==")], ("result[1].source.data is not base64", "after 0")),
    "bad-not-base64": (content(file_item({"data": "!!!not*base64@@"})),
                       ("result.value[1].data.data is not base64", "'!' at offset 0")),
    "bad-url-not-base64": (content(file_item({"type": "url", "url": "data:image/png;base64,QQ="})),
                           ("result.value[1].data.url is not base64", "1 '=' after 2")),
    "bad-url-no-base64": (content(file_item({"type": "url", "url": "data:text/plain,hi"})),
                          ("result.value[1].data.url is a data URL without", "")),
    "bad-no-data": (content({"type": "file", "mediaType": "image/png"}),
                    ("result.value[1] is a file item without its data", '"type": "data"')),
    "bad-no-media-type": (content({"type": "file", "data": {"data": STANDARD}}),
                          ("result.value[1] is a file item without a \"mediaType\"", "")),
    "wav": (content(file_item({"type": "data", "data": base64.b64encode(WAV).decode()},
                              "audio/wav")), "wav"),
    "url": (content(file_item({"type": "url", "url": URL})), "url"),
    "reference": (content(file_item({"type": "reference", "reference": REFERENCE})), "reference"),
    "reference-without-the-providers": (
        content(file_item({"type": "reference", "reference": {"other": "x"}})), "no-reference"),
}


def prompt_with(output):
    return json.dumps([
        {"role": "user", "content": "Take a screenshot."},
        {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "call_1",
                                           "tool_name": "shot", "input": {}}]},
        {"role": "tool", "content": [{"type": "tool_result", "tool_call_id": "call_1",
                                      "tool_name": "shot", "output": output}]}])


def without_file(output):
    """The output as Gemini's response text holds it: its files go as the response's parts, a
    content output's text as that text, a list that is no content output as its JSON."""
    if isinstance(output, list):
        return json.dumps([TEXT], separators=(",", ":"))
    return TEXT["text"]


def expected(provider, form):
    """What the provider is sent for the form: the tool result as sent, None where it refuses the
    file as one it cannot take, "invalid" where it refuses it as given wrong."""
    output, kind = CASES[form]
    if kind == "no-reference":
        return "invalid" if isinstance(provider, (Anthropic, Gemini)) else None
    media = ("audio/wav", base64.b64encode(WAV).decode()) if kind == "wav" else ("image/png",
                                                                              STANDARD)
    if isinstance(provider, Anthropic):
        if kind == "wav":
            return None
        source = {"type": "base64", "media_type": "image/png", "data": STANDARD}
        if kind == "url":
            source = {"type": "url", "url": URL}
        elif kind == "reference":
            source = {"type": "file", "file_id": REFERENCE["anthropic"]}
        return {"type": "tool_result", "tool_use_id": "call_1",
                "content": [TEXT, {"type": "image", "source": source}]}
    if isinstance(provider, Gemini):
        part = {"inlineData": {"mimeType": media[0], "data": media[1]}}
        if kind in ("url", "reference"):
            uri = URL if kind == "url" else REFERENCE[provider.reference_key]
            part = {"fileData": {"mimeType": "image/png", "fileUri": uri}}
        return {"id": "call_1", "name": "shot",
                "response": {"name": "shot", "content": without_file(output)},
                "parts": [part]}
    if isinstance(provider, Bedrock):
        # Converse reads files inline or from S3 (a data URL not as its data) and takes no file
        # references; a tool result has no audio block, and a list that is not a content output
        # goes as text.
        if kind in ("wav", "list", "data-url", "url", "reference"):
            return None
        return {"toolUseId": "call_1", "content": [
            {"text": TEXT["text"]}, {"image": {"format": "png", "source": {"bytes": STANDARD}}}]}
    return None  # a provider whose tool results go as text


def sent_result(provider, body):
    if isinstance(provider, Anthropic):
        return body["messages"][-1]["content"][-1]
    if isinstance(provider, Gemini):
        return body["contents"][-1]["parts"][0]["functionResponse"]
    if isinstance(provider, Bedrock):
        return body["messages"][-1]["content"][-1]["toolResult"]
    raise AssertionError(provider.name)


TABLE = [(p, form) for p in FILE_PROVIDERS for form in CASES]


@pytest.mark.parametrize("provider, form", TABLE, ids=[f"{p.name}-{f}" for p, f in TABLE])
def test_a_file_in_a_tool_result_is_sent_as_a_file_or_refused_by_name(request, provider, form):
    output, kind = CASES[form]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    model = provider.model(mock)
    if isinstance(kind, tuple):
        where, why = kind
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            model.generate_text(prompt_with(output))
        message = str(info.value)
        assert message.startswith(
            'invalid argument: messages[2].content[0] (a "tool_result" part): its ' + where), message
        assert why in message
        assert provider.bodies(mock) == []
        return
    want = expected(provider, form)
    if want is None or want == "invalid":
        refusal = qelvo.InvalidArgumentError if want else qelvo.UnsupportedFunctionalityError
        with pytest.raises(refusal) as info:
            model.generate_text(prompt_with(output))
        message = str(info.value)
        place = "result[1]" if kind == "list" else "result.value[1]"
        assert f"{provider.label} cannot take the file of media type" in message, message
        assert f"at {place} of the result of call `call_1`" in message, message
        assert provider.bodies(mock) == []
        return
    model.generate_text(prompt_with(output))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    assert sent_result(provider, body) == want


@pytest.mark.parametrize("provider", FILE_PROVIDERS, ids=[p.name for p in FILE_PROVIDERS])
def test_the_stream_call_follows_the_same_rule(request, provider):
    output, _ = CASES["block-url-safe-unpadded"]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock, stream=True)
    model = provider.model(mock)
    want = expected(provider, "block-url-safe-unpadded")
    if want is None:
        with pytest.raises(qelvo.UnsupportedFunctionalityError, match=provider.label):
            list(model.stream_text(prompt_with(output)))
        assert provider.bodies(mock) == []
    else:
        list(model.stream_text(prompt_with(output)))
        (body,) = provider.bodies(mock)
        provider.sdk_check(body)
        assert sent_result(provider, body) == want
    provider.prepare(mock, stream=True)
    with pytest.raises(qelvo.InvalidArgumentError, match="result.value.1..data.data is not base64"):
        list(model.stream_text(prompt_with(CASES["bad-one-pad-after-two"][0])))
    assert provider.bodies(mock) == []


# A tool's own JSON that only looks like content: a list whose "file" item holds no file, and an
# object whose "value" is no content output's.
OWN_JSON = [[{"type": "file", "name": "notes.txt"}, {"type": "dir", "name": "src"}],
            {"type": "json", "value": [{"type": "file", "mediaType": "image/png"}]}]
OWN_CELLS = [(p, i) for p in FILE_PROVIDERS for i in range(len(OWN_JSON))]


@pytest.mark.parametrize("provider, index", OWN_CELLS, ids=[f"{p.name}-{i}" for p, i in OWN_CELLS])
def test_a_tools_own_json_that_names_a_file_goes_as_it_always_did(request, provider, index):
    output = OWN_JSON[index]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    provider.model(mock).generate_text(prompt_with(output))
    (body,) = provider.bodies(mock)
    text = json.dumps(output if index == 0 else output["value"], separators=(",", ":"))
    if isinstance(provider, Anthropic) and index == 0:
        # Anthropic takes a list of typed items as its content blocks, as it is.
        assert sent_result(provider, body)["content"] == output
    elif isinstance(provider, Gemini) and index == 1:
        # A function response is JSON: a JSON output goes as its value.
        assert sent_result(provider, body)["response"]["content"] == output["value"]
    else:
        assert any(text in s for s in strings_in(body)), body


def misplaced(output, where):
    """A tool result standing in a user message after the call, or in the assistant message
    beside its own call: the providers carry it to where they take results."""
    call = {"type": "tool_call", "tool_call_id": "call_1", "tool_name": "shot", "input": {}}
    result = {"type": "tool_result", "tool_call_id": "call_1", "tool_name": "shot",
              "output": output}
    if where == "user":
        return json.dumps([{"role": "user", "content": "Take a screenshot."},
                           {"role": "assistant", "content": [call]},
                           {"role": "user", "content": [result, TEXT]}])
    return json.dumps([{"role": "user", "content": "Take a screenshot."},
                       {"role": "assistant", "content": [call, result]},
                       {"role": "user", "content": "And now?"}])


MISPLACED = [(p, where) for p in FILE_PROVIDERS for where in ("user", "assistant")]


@pytest.mark.parametrize("provider, where", MISPLACED,
                         ids=[f"{p.name}-{w}" for p, w in MISPLACED])
def test_a_misplaced_results_file_follows_the_same_rule(request, provider, where):
    # WAV audio: Gemini takes it in a function response; no other provider's tool result can
    # carry it, and a result carried elsewhere must not lose the refusal on the way.
    output, _ = CASES["wav"]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    model = provider.model(mock)
    if expected(provider, "wav") is None:
        with pytest.raises(qelvo.UnsupportedFunctionalityError, match=provider.label):
            model.generate_text(misplaced(output, where))
        assert provider.bodies(mock) == []
        return
    model.generate_text(misplaced(output, where))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    responses = [part["functionResponse"] for turn in body["contents"] for part in turn["parts"]
                 if "functionResponse" in part]
    assert [r["parts"] for r in responses] == [
        [{"inlineData": {"mimeType": "audio/wav", "data": base64.b64encode(WAV).decode()}}]]
