"""Inline file data that is no base64 is refused where the prompt is read, before anything is
sent, naming the part and why — the same for every provider and for both call paths. Base64 as
callers write it (padded or not, broken into lines, URL-safe, inside a data URL of any case) is
sent as before."""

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
    "url-percent-data-url": ("file_url", "data:text/plain,hello%20world", 'without ";base64"'),
    "url-not-base64": ("file_url", "data:image/png;base64,!!!not*base64@@",
                       "is no base64 character"),
    "url-doubled-prefix": ("file_url", "data:image/png;base64," + DATA_URL,
                           "second data URL prefix"),
}

# kind, data, and whether the data is the canonical text every provider's decoder takes
TAKEN = {
    "padded": ("file_base64", PNG_B64, True),
    "unpadded": ("file_base64", PNG_B64.rstrip("="), False),
    # held without its line breaks, which strict decoders refuse
    "line-breaks": ("file_base64", "\r\n".join(PNG_B64[i:i + 8] for i in range(0, 24, 8)), True),
    "url-safe": ("file_base64", base64.urlsafe_b64encode(PNG + b"\xfb\xff\xbf").decode(), False),
    "upper-case-data-url": ("file_base64", "DATA:image/png;BASE64," + PNG_B64, True),
}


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
def test_base64_as_callers_write_it_still_goes_out(request, provider, form):
    kind, data, canonical = TAKEN[form]
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    prompt = prompt_with(part_of(kind, data))
    if provider.name == "anthropic" and not canonical:
        # Anthropic decodes the data to choose its block, and always took canonical text only.
        with pytest.raises(qelvo.InvalidArgumentError, match="Anthropic cannot take"):
            provider.model(mock).generate_text(prompt)
        return
    provider.model(mock).generate_text(prompt)
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    sent = json.dumps(provider.sent_part(body))
    assert "DATA:" not in sent and "BASE64," not in sent and "\\r\\n" not in sent
