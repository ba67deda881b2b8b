"""Every file part reaches every chat provider in the provider's own form, or the call fails
before anything is sent with an error that names the provider, the part kind and the media type.
One table over the providers x the five file-part kinds x PNG, PDF and WAV, against each
provider's mock; each body sent is checked against the provider's official SDK request types."""

import base64
import json

import pytest
from google.genai import types as genai
from mistralai.client import models as mistral_models
from openai.types.chat import ChatCompletionMessageParam
from pydantic import TypeAdapter

import cohere
import qelvo
from chat_script_server import ChatScriptServer
from mocks.anthropic_mock import AnthropicMock
from mocks.bedrock_mock import BedrockMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture
from test_anthropic import sdk_accepts as anthropic_sdk_accepts
from test_bedrock import ACCESS_KEY_ID, MODEL as BEDROCK_MODEL, SECRET_ACCESS_KEY
from test_bedrock import check_request_body as botocore_accepts

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01"
PDF = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj"
WAV = b"RIFF$\x00\x00\x00WAVEfmt \x10\x00\x00\x00"
MEDIA = {"png": ("image/png", PNG, "a.png"), "pdf": ("application/pdf", PDF, "report.pdf"),
         "wav": ("audio/wav", WAV, "voice.wav")}
KINDS = ["image", "file", "file_base64", "file_url", "file_reference"]

OPENAI_MESSAGES = TypeAdapter(list[ChatCompletionMessageParam])
COHERE_MESSAGES = TypeAdapter(list[cohere.ChatMessageV2])
CHAT_REPLY = {"id": "r1", "object": "chat.completion", "created": 1, "model": "m",
              "choices": [{"index": 0, "finish_reason": "stop",
                           "message": {"role": "assistant", "content": "ok"}}],
              "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}

CHAT_CHUNK = {"id": "r1", "object": "chat.completion.chunk", "created": 1, "model": "m",
              "choices": [{"index": 0, "delta": {"content": "ok"}, "finish_reason": "stop"}]}


def b64(raw):
    return base64.b64encode(raw).decode()


class Provider:
    """One provider of the table: how it is made, where its mock keeps what it was sent, where
    the file part lands in the body, what its SDK accepts and what it makes of each part."""

    name = ""
    mock = ""
    label = ""  # the provider's name in its errors
    url_base = "https://example.com/"
    reference_key = ""
    refusal = qelvo.UnsupportedFunctionalityError

    def model(self, mock):
        raise NotImplementedError

    def prepare(self, mock, stream=False):
        mock.reset()

    def bodies(self, mock):
        return [r["body"] if isinstance(r["body"], dict) else json.loads(r["body"])
                for r in mock.requests()]

    def sent_part(self, body):
        return body["messages"][0]["content"][1]

    def sdk_check(self, body):
        pass

    def url(self, media):
        return self.url_base + MEDIA[media][2]

    def part(self, kind, media):
        media_type, raw, filename = MEDIA[media]
        if kind == "image":
            return {"type": "image", "image": list(raw), "media_type": media_type}
        if kind == "file":
            return {"type": "file", "data": list(raw), "media_type": media_type, "filename": filename}
        if kind == "file_base64":
            return {"type": "file_base64", "data": b64(raw), "media_type": media_type,
                    "filename": filename}
        if kind == "file_url":
            return {"type": "file_url", "url": self.url(media), "media_type": media_type}
        return {"type": "file_reference", "media_type": media_type,
                "reference": {"other": "x", self.reference_key: "ref-" + media}}

    def expect(self, kind, media):
        """The part as the provider takes it, or None when the provider refuses it."""
        raise NotImplementedError


def data_url(media):
    media_type, raw, _ = MEDIA[media]
    return f"data:{media_type};base64,{b64(raw)}"


def filename_of(kind, media):
    return MEDIA[media][2] if kind in ("file", "file_base64") else None


class OpenAIChat(Provider):
    name, mock, label, reference_key = "openai", "openai_mock", "openai", "openai"
    refusal = qelvo.InvalidArgumentError

    def model(self, mock):
        return qelvo.openai("sk", "gpt-4o", mock.base_url)

    def sdk_check(self, body):
        OPENAI_MESSAGES.validate_python(body["messages"])

    def expect(self, kind, media):
        if kind == "file_reference":
            return {"type": "file", "file": {"file_id": "ref-" + media}}
        raw = MEDIA[media][1]
        if media == "png":
            url = self.url(media) if kind == "file_url" else data_url(media)
            return {"type": "image_url", "image_url": {"url": url}}
        if kind == "file_url":
            return None
        if media == "pdf":
            return {"type": "file", "file": {"filename": filename_of(kind, media) or "part-1.pdf",
                                             "file_data": data_url(media)}}
        return {"type": "input_audio", "input_audio": {"data": b64(raw), "format": "wav"}}


class Azure(OpenAIChat):
    name, label = "azure", "azure"

    def model(self, mock):
        return qelvo.azure("az-key", "", "gpt-4o", None, mock.url + "/openai")


class XAI(Provider):
    name, mock, label, reference_key = "xai", "chat_mock", "xAI", "xai"

    def prepare(self, mock, stream=False):
        mock.script({"events": [json.dumps(CHAT_CHUNK), "[DONE]"]} if stream else {"json": CHAT_REPLY})

    def model(self, mock):
        return qelvo.xai("k", "grok-4", mock.base_url)

    def sdk_check(self, body):
        OPENAI_MESSAGES.validate_python(body["messages"])

    def expect(self, kind, media):
        if kind == "file_reference":
            return {"type": "file", "file": {"file_id": "ref-" + media}}
        if media != "png":
            return None
        url = self.url(media) if kind == "file_url" else data_url(media)
        return {"type": "image_url", "image_url": {"url": url}}


class Mistral(Provider):
    name, mock, label, reference_key = "mistral", "chat_mock", "Mistral", "mistral"
    refusal = qelvo.InvalidArgumentError

    def prepare(self, mock, stream=False):
        mock.script({"events": [json.dumps(CHAT_CHUNK), "[DONE]"]} if stream else {"json": CHAT_REPLY})

    def model(self, mock):
        return qelvo.mistral("k", "mistral-large", mock.base_url)

    def sdk_check(self, body):
        mistral_models.ChatCompletionRequest.model_validate(body)

    def expect(self, kind, media):
        if kind == "file_reference" or media == "wav":
            return None
        url = self.url(media) if kind == "file_url" else data_url(media)
        if media == "png":
            return {"type": "image_url", "image_url": url}
        part = {"type": "document_url", "document_url": url}
        if filename_of(kind, media):
            part["document_name"] = filename_of(kind, media)
        return part


class Anthropic(Provider):
    name, mock, label, reference_key = "anthropic", "anthropic_mock", "Anthropic", "anthropic"

    def model(self, mock):
        return qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)

    def sdk_check(self, body):
        anthropic_sdk_accepts(body["messages"], beta=True)

    def expect(self, kind, media):
        if media == "wav":
            return None
        block = "image" if media == "png" else "document"
        if kind == "file_reference":
            source = {"type": "file", "file_id": "ref-" + media}
        elif kind == "file_url":
            source = {"type": "url", "url": self.url(media)}
        else:
            source = {"type": "base64", "media_type": MEDIA[media][0], "data": b64(MEDIA[media][1])}
        out = {"type": block, "source": source}
        if block == "document" and kind in ("file", "file_base64"):
            out["title"] = MEDIA[media][2]
        return out


class Gemini(Provider):
    name, mock, label, reference_key = "google", "google_mock", "Gemini", "google"
    url_base = "https://generativelanguage.googleapis.com/v1beta/files/"

    def model(self, mock):
        return qelvo.google("k", "gemini-2.5-flash", mock.url + "/v1beta/")

    def sent_part(self, body):
        return body["contents"][0]["parts"][1]

    def sdk_check(self, body):
        for content in body["contents"]:
            genai.Content.model_validate(content)

    def expect(self, kind, media):
        media_type, raw, _ = MEDIA[media]
        if kind == "file_url":
            return {"fileData": {"mimeType": media_type, "fileUri": self.url(media)}}
        if kind == "file_reference":
            return {"fileData": {"mimeType": media_type, "fileUri": "ref-" + media}}
        return {"inlineData": {"mimeType": media_type, "data": b64(raw)}}


class Vertex(Gemini):
    name, label, reference_key = "vertex", "Vertex AI", "vertex"
    url_base = "gs://qelvo-bucket/"

    def model(self, mock):
        return qelvo.vertex("tok", "proj", "us-central1", "gemini-2.5-flash",
                            mock.url + "/v1beta1/projects/proj/locations/us-central1/publishers/google")


class Bedrock(Provider):
    name, mock, label, reference_key = "bedrock", "bedrock_mock", "Bedrock", "bedrock"
    url_base = "s3://qelvo-bucket/inputs/"

    def model(self, mock):
        return qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", BEDROCK_MODEL,
                             mock.base_url + "/")

    def sdk_check(self, body):
        botocore_accepts(body)

    def expect(self, kind, media):
        if kind == "file_reference":
            return None
        if kind == "file_url":
            source = {"s3Location": {"uri": self.url(media)}}
        else:
            source = {"bytes": b64(MEDIA[media][1])}
        if media == "png":
            return {"image": {"format": "png", "source": source}}
        if media == "wav":
            return {"audio": {"format": "wav", "source": source}}
        name = "report" if filename_of(kind, media) else "document-1"
        return {"document": {"format": "pdf", "name": name, "source": source}}


class Cohere(Provider):
    name, mock, label, reference_key = "cohere", "cohere_mock", "Cohere", "cohere"

    def model(self, mock):
        return qelvo.cohere("k", "command-a-vision", mock.base_url)

    def sdk_check(self, body):
        COHERE_MESSAGES.validate_python(body["messages"])

    def expect(self, kind, media):
        if kind == "file_reference" or media != "png":
            return None
        url = self.url(media) if kind == "file_url" else data_url(media)
        return {"type": "image_url", "image_url": {"url": url}}


PROVIDERS = [OpenAIChat(), Azure(), XAI(), Mistral(), Anthropic(), Gemini(), Vertex(), Bedrock(),
             Cohere()]
CASES = [(p, kind, media) for p in PROVIDERS for kind in KINDS for media in MEDIA]


def prompt_with(part):
    return json.dumps([{"role": "user", "content": [{"type": "text", "text": "Look"}, part]}])


def send(provider, request, part, stream=False):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock, stream)
    model = provider.model(mock)
    prompt = prompt_with(part)
    if stream:
        list(model.stream_text(prompt))
    else:
        model.generate_text(prompt)
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    return body


def refuses(provider, request, part, kind):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    with pytest.raises(provider.refusal) as info:
        provider.model(mock).generate_text(prompt_with(part))
    message = str(info.value)
    assert provider.label in message and kind in message and part["media_type"] in message
    assert provider.bodies(mock) == []
    return message


@pytest.mark.parametrize("provider, kind, media", CASES,
                         ids=[f"{p.name}-{k}-{m}" for p, k, m in CASES])
def test_a_file_part_is_sent_in_the_providers_form_or_refused_by_name(request, provider, kind,
                                                                      media):
    part = provider.part(kind, media)
    expected = provider.expect(kind, media)
    if expected is None:
        refuses(provider, request, part, kind)
    else:
        assert provider.sent_part(send(provider, request, part)) == expected


@pytest.mark.parametrize("provider", PROVIDERS, ids=[p.name for p in PROVIDERS])
def test_the_stream_call_follows_the_same_rule(request, provider):
    sent = provider.part("file_base64", "png")
    assert provider.sent_part(send(provider, request, sent, stream=True)) == provider.expect(
        "file_base64", "png")
    refused = next((provider.part(k, m) for p, k, m in CASES
                    if p is provider and p.expect(k, m) is None),
                   {"type": "file_url", "url": "ftp://example.com/a.png", "media_type": "image/png"})
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock, True)
    with pytest.raises(provider.refusal, match=provider.label):
        list(provider.model(mock).stream_text(prompt_with(refused)))
    assert provider.bodies(mock) == []


@pytest.mark.parametrize("provider", PROVIDERS, ids=[p.name for p in PROVIDERS])
def test_base64_data_given_as_a_data_url_goes_out_once(request, provider):
    plain = provider.part("file_base64", "png")
    wrapped = dict(plain, data=data_url("png"))
    assert provider.sent_part(send(provider, request, wrapped)) == provider.expect(
        "file_base64", "png")


@pytest.mark.parametrize("given, url_type, sent_type", [
    ("image/png", "image/jpeg", "image/png"),  # the part's own media type wins
    ("image/*", "image/jpeg", "image/jpeg"),   # unless it leaves the type open
])
def test_the_parts_media_type_wins_over_the_data_urls(request, given, url_type, sent_type):
    part = {"type": "file_base64", "data": f"data:{url_type};base64,{b64(PNG)}",
            "media_type": given}
    gemini = Gemini()
    assert gemini.sent_part(send(gemini, request, part)) == {
        "inlineData": {"mimeType": sent_type, "data": b64(PNG)}}


@pytest.mark.parametrize("provider, url, taken", [
    (Gemini(), "https://www.youtube.com/watch?v=9hE5-98ZeCg", True),
    (Gemini(), "https://example.com/chart.png", True),
    (Gemini(), "gs://bucket/chart.png", False),
    (Gemini(), "http://example.com/chart.png", False),
    (Vertex(), "https://example.com/chart.png", True),
    (Vertex(), "s3://bucket/chart.png", False),
    (Bedrock(), "https://example.com/chart.png", False),
    (Bedrock(), "gs://bucket/chart.png", False),
], ids=lambda v: v.name if isinstance(v, Provider) else str(v))
def test_a_url_kind_the_api_cannot_read_is_refused(request, provider, url, taken):
    part = {"type": "file_url", "url": url, "media_type": "image/png"}
    if taken:
        assert provider.sent_part(send(provider, request, part)) == {
            "fileData": {"mimeType": "image/png", "fileUri": url}}
    else:
        assert url in refuses(provider, request, part, "file_url")


def test_bedrock_takes_video_from_s3_and_refuses_media_it_has_no_block_for(request):
    bedrock = Bedrock()
    video = {"type": "file_url", "url": "s3://qelvo-bucket/clip.mp4", "media_type": "video/mp4"}
    assert bedrock.sent_part(send(bedrock, request, video)) == {
        "video": {"format": "mp4", "source": {"s3Location": {"uri": "s3://qelvo-bucket/clip.mp4"}}}}
    for media_type in ("image/tiff", "application/zip"):
        part = {"type": "file_base64", "data": "AAAA", "media_type": media_type}
        refuses(bedrock, request, part, "file_base64")


def test_cohere_takes_inline_text_files_as_documents(request):
    cohere_provider = Cohere()
    part = {"type": "file_base64", "data": b64(b"Q3 revenue rose."), "media_type": "text/plain",
            "filename": "notes.txt"}
    body = send(cohere_provider, request, part)
    assert body["documents"] == [{"data": {"text": "Q3 revenue rose.", "title": "notes.txt"}}]
    assert body["messages"] == [{"role": "user", "content": "Look"}]


def turn_with_a_file(role, part):
    return json.dumps([{"role": "user", "content": "Draw a cat"},
                       {"role": role, "content": [{"type": "text", "text": "Here it is"}, part]},
                       {"role": "user", "content": "Thanks"}])


# A history whose assistant turn holds a file (an image Gemini made) moves to every provider
# without a form for one: the conversation goes through, the file is left out and the warning
# names the message it stood in, never unsaid.
@pytest.mark.parametrize("provider", [OpenAIChat(), Azure(), XAI(), Mistral(), Cohere(), Bedrock()],
                         ids=lambda p: p.name)
def test_a_file_in_an_assistant_turn_that_has_no_file_form_is_left_out_with_a_warning(
        request, provider):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    result = json.loads(provider.model(mock).generate_text(
        turn_with_a_file("assistant", provider.part("file_base64", "png"))))
    assert result["warnings"] == [{"Unsupported": {
        "feature": "file",
        "details": f"{provider.label} takes files in user messages only: the files of the "
                   f"assistant message at prompt index 1 are not sent"}}]
    (body,) = provider.bodies(mock)
    sent = json.dumps(body)
    assert "Here it is" in sent and b64(PNG) not in sent


@pytest.mark.parametrize("provider", [Gemini(), Vertex()], ids=lambda p: p.name)
def test_gemini_takes_a_file_back_in_the_models_turn(request, provider):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    provider.model(mock).generate_text(turn_with_a_file("assistant",
                                                        provider.part("file_base64", "png")))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    assert body["contents"][1] == {"role": "model", "parts": [
        {"text": "Here it is"}, {"inlineData": {"mimeType": "image/png", "data": b64(PNG)}}]}


@pytest.mark.parametrize("provider", [OpenAIChat(), Gemini()], ids=lambda p: p.name)
def test_a_file_in_a_system_message_is_refused(request, provider):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    prompt = json.dumps([{"role": "system", "content": [{"type": "text", "text": "Use this"},
                                                        provider.part("file_url", "pdf")]},
                         {"role": "user", "content": "Go"}])
    with pytest.raises(qelvo.InvalidPromptError,
                       match=r'messages\[0\] is a system message with a "file_url" part'):
        provider.model(mock).generate_text(prompt)
    assert provider.bodies(mock) == []


@pytest.mark.parametrize("provider", [Anthropic(), Gemini(), Vertex()], ids=lambda p: p.name)
def test_a_data_url_given_as_a_file_url_goes_as_inline_content(request, provider):
    """Anthropic and Google read a URL by fetching it, which a data URL is not for."""
    part = {"type": "file_url", "url": data_url("png"), "media_type": "image/png"}
    assert provider.sent_part(send(provider, request, part)) == provider.expect("file_base64",
                                                                                  "png")
