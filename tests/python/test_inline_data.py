"""Inline file data that is no base64 is refused where the prompt is read, before anything is
sent, naming the part and why — the same for every provider and for both call paths. Base64 as
callers write it (padded or not, broken into lines, URL-safe, inside a data URL of any case)
reaches every provider as standard padded base64 of the same bytes."""

import base64
import json

import pytest

import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture
from test_file_parts import PNG, PROVIDERS, prompt_with

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

PNG_B64 = base64.b64encode(PNG).decode()
DATA_URL = "data:image/png;base64," + PNG_B64

# kind, the given data (or URL), and what the refusal says of it
REFUSED = {
    "percent-data-url": ("file_base64", "data:text/plain,hello%20world", 'without ";base64"'),
    "not-base64": ("file_base64", "!!!not*base64@@", "'!' at offset 0 is no base64 character"),
    "doubled-prefix": ("file_base64", "data:image/png;base64," + DATA_URL,
                       "second data URL prefix"),
    "one-letter-over": ("file_base64", "QUJDR", "leave one over"),
    "padding-inside": ("file_base64", "QQ==QQ==", "padding inside the text"),
    "one-pad-after-two": ("file_base64", "QQ=", "1 '=' after 2 letters, which take two or none"),
    "two-pads-after-three": ("file_base64", "QUI==",
                             "2 '=' after 3 letters, which take one or none"),
    "padding-alone": ("file_base64", "==", "2 '=' after 0 letters, which take none"),
    "url-one-pad-after-two": ("file_url", "data:image/png;base64,QQ=", "1 '=' after 2 letters"),
    "url-percent-data-url": ("file_url", "data:text/plain,hello%20world", 'without ";base64"'),
    "url-not-base64": ("file_url", "data:image/png;base64,!!!not*base64@@",
                       "is no base64 character"),
    "url-doubled-prefix": ("file_url", "data:image/png;base64," + DATA_URL,
                           "second data URL prefix"),
}

def written_forms(raw):
    """The base64 of `raw` as callers write it, by name; each goes out as its standard text."""
    standard = base64.b64encode(raw).decode()
    url_safe = base64.urlsafe_b64encode(raw).decode()
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    bare = standard.rstrip("=")
    # The last letter with a bit below the last byte set, which strict decoders refuse.
    stray = bare[:-1] + alphabet[alphabet.index(bare[-1]) | 1] + standard[len(bare):]
    return {
        "padded": standard,
        "unpadded": bare,
        "line-breaks": "\r\n".join(standard[i:i + 8] for i in range(0, len(standard), 8)),
        "url-safe": url_safe,
        "url-safe-unpadded": url_safe.rstrip("="),
        "stray-bits": stray,
    }


# PNG and three bytes that the two alphabets write apart; its text ends in one "=".
PNG_PLUS = PNG + b"\xfb\xfb\xfb"
STANDARD = base64.b64encode(PNG_PLUS).decode()
FORMS = written_forms(PNG_PLUS)
assert "-" in FORMS["url-safe"] and "_" in FORMS["url-safe"] and STANDARD.endswith("=")

# kind and the data as callers write it; each goes out as STANDARD
TAKEN = {
    **{form: ("file_base64", text) for form, text in FORMS.items()},
    "upper-case-data-url": ("file_base64", "DATA:image/png;BASE64," + FORMS["url-safe-unpadded"]),
    "url-data-url": ("file_url", "data:image/png;base64," + FORMS["url-safe-unpadded"]),
}


def strings_in(value):
    if isinstance(value, dict):
        return [s for v in value.values() for s in strings_in(v)]
    if isinstance(value, list):
        return [s for v in value for s in strings_in(v)]
    return [value] if isinstance(value, str) else []


def part_of(kind, data):
    if kind == "file_url":
        return {"type": "file_url", "url": data, "media_type": "image/png"}
    return {"type": "file_base64", "data": data, "media_type": "image/png"}


REFUSED_CELLS = [(p, form) for p in PROVIDERS for form in REFUSED]


@pytest.mark.parametrize("provider, form", REFUSED_CELLS,
                         ids=[f"{p.name}-{f}" for p, f in REFUSED_CELLS])
def test_inline_data_that_is_no_base64_is_refused_before_anything_is_sent(request, provider,
                                                                          form):
    kind, data, why = REFUSED[form]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    model = provider.model(mock)
    prompt = prompt_with(part_of(kind, data))
    for call in (model.generate_text, lambda p: list(model.stream_text(p))):
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            call(prompt)
        message = str(info.value)
        assert message.startswith(f'invalid argument: messages[0].content[1] (a "{kind}" part): ')
        assert why in message
    assert provider.bodies(mock) == []


TAKEN_CELLS = [(p, form) for p in PROVIDERS for form in TAKEN]


@pytest.mark.parametrize("provider, form", TAKEN_CELLS,
                         ids=[f"{p.name}-{f}" for p, f in TAKEN_CELLS])
def test_base64_as_callers_write_it_goes_out_standard_and_padded(request, provider, form):
    kind, data = TAKEN[form]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    if provider.name == "bedrock" and kind == "file_url":
        # Bedrock Converse takes files inline or from S3, and refuses any other URL.
        with pytest.raises(qelvo.UnsupportedFunctionalityError, match="s3:// locations"):
            provider.model(mock).generate_text(prompt_with(part_of(kind, data)))
        return
    provider.model(mock).generate_text(prompt_with(part_of(kind, data)))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    # The data itself, or a data URL of it, and nothing else of the caller's text.
    sent = [s for s in strings_in(provider.sent_part(body))
            if s == STANDARD or s.endswith(";base64," + STANDARD)]
    assert sent, provider.sent_part(body)
