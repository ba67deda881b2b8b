"""Media types are names in any case: a JSON answer to a stream call whose Content-Type reads
`Application/JSON` is the same answer as one in lower case (the reply streamed, or its error with
its retry hint), and a file part of `APPLICATION/PDF` or `Image/PNG` is the file its lower-case
type names, sent in the exact lower-case form an API matches."""

import base64
import json

import pytest

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.cohere_mock import CohereMock
from mocks.google_mock import GoogleMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture
from test_file_parts import (PDF, PNG, Anthropic, Azure, Bedrock, Cohere, Gemini, Mistral,
                             OpenAIChat, Vertex, XAI, prompt_with)

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
# The other mocks of the shared provider table.
from chat_script_server import ChatScriptServer  # noqa: E402
from mocks.bedrock_mock import BedrockMock  # noqa: E402

bedrock_mock = mock_fixture(BedrockMock, name="bedrock_mock")
chat_mock = mock_fixture(ChatScriptServer, name="chat_mock")

CONTENT_TYPES = ["Application/JSON", "APPLICATION/JSON; charset=utf-8", "application/Json"]
NO_RETRIES = json.dumps({"max_retries": 0})


class JsonAnswer:
    """A provider whose stream call may be answered by a whole JSON body."""

    def __init__(self, name, mock, path, reply, text, make):
        self.name, self.mock, self.path, self.reply, self.text, self.make = (
            name, mock, path, reply, text, make)


OPENAI_REPLY = {"id": "r1", "object": "chat.completion", "created": 1, "model": "m",
                "choices": [{"index": 0, "finish_reason": "stop",
                             "message": {"role": "assistant", "content": "whole answer"}}],
                "usage": {"prompt_tokens": 1, "completion_tokens": 2, "total_tokens": 3}}
ANTHROPIC_REPLY = {"id": "msg_1", "type": "message", "role": "assistant", "model": "m",
                   "content": [{"type": "text", "text": "whole answer"}],
                   "stop_reason": "end_turn", "stop_sequence": None,
                   "usage": {"input_tokens": 1, "output_tokens": 2}}
GEMINI_REPLY = {"candidates": [{"content": {"role": "model", "parts": [{"text": "whole answer"}]},
                                "finishReason": "STOP"}],
                "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 2}}
COHERE_REPLY = {"id": "c1", "finish_reason": "COMPLETE",
                "message": {"role": "assistant",
                            "content": [{"type": "text", "text": "whole answer"}]},
                "usage": {"tokens": {"input_tokens": 1, "output_tokens": 2}}}

ANSWERS = [
    JsonAnswer("openai", "openai_mock", "/v1/chat/completions", OPENAI_REPLY, "whole answer",
               lambda m: qelvo.openai("sk", "gpt-4o", m.base_url)),
    JsonAnswer("anthropic", "anthropic_mock", "/v1/messages", ANTHROPIC_REPLY, "whole answer",
               lambda m: qelvo.anthropic("k", "claude-sonnet-4-5", m.url)),
    JsonAnswer("gemini", "google_mock", "/v1beta/models/gemini-2.5-flash:streamGenerateContent",
               GEMINI_REPLY, "whole answer",
               lambda m: qelvo.google("k", "gemini-2.5-flash", m.url + "/v1beta/")),
    JsonAnswer("cohere", "cohere_mock", "/v2/chat", COHERE_REPLY, "whole answer",
               lambda m: qelvo.cohere("k", "command-a", m.base_url)),
]
# An error reported in a JSON body with a success status: the provider's words, its 429 and
# the retry hint it gave.
RATE_LIMITED = {"error": {"message": "busy", "code": 429, "retry_after_ms": 1200}}

ROWS = [(a, ct, kind) for a in ANSWERS for ct in CONTENT_TYPES for kind in ("reply", "error")]


def stream_parts(model, options=NO_RETRIES):
    return [json.loads(p) for p in model.stream_text('"hi"', options)]


@pytest.mark.parametrize("answer, content_type, kind", ROWS,
                         ids=[f"{a.name}-{ct.split(';')[0]}-{k}" for a, ct, k in ROWS])
def test_a_json_answer_to_a_stream_call_is_read_whatever_the_case_of_its_type(
        request, answer, content_type, kind):
    mock = request.getfixturevalue(answer.mock)
    mock.reset()
    body = answer.reply if kind == "reply" else RATE_LIMITED
    mock.script(answer.path, {"json": body, "headers": [["Content-Type", content_type]]})
    model = answer.make(mock)
    if kind == "reply":
        parts = stream_parts(model)
        text = "".join(p["TextDelta"]["delta"] for p in parts if "TextDelta" in p)
        assert text == answer.text
        assert not any("Error" in p for p in parts)
        assert parts[-1]["Finish"]["finish_reason"]["unified"] == "stop"
    else:
        with pytest.raises(qelvo.APICallError) as info:
            stream_parts(model)
        assert "busy" in str(info.value)
        assert info.value.retryable is True and info.value.retry_ms == 1200


# The file parts whose media type a provider compared as written: each is taken in any case, and
# sent in the lower-case form (the Anthropic and Gemini APIs match media types exactly).
def b64(raw):
    return base64.b64encode(raw).decode()


FILE_ROWS = [
    (Anthropic(), {"type": "file_base64", "data": b64(PDF), "media_type": "APPLICATION/PDF"},
     {"type": "document", "source": {"type": "base64", "media_type": "application/pdf",
                                     "data": b64(PDF)}}),
    (Anthropic(), {"type": "file_url", "url": "https://x.example/r.pdf",
                   "media_type": "Application/Pdf"},
     {"type": "document", "source": {"type": "url", "url": "https://x.example/r.pdf"}}),
    (Anthropic(), {"type": "file_base64", "data": b64(PNG), "media_type": "Image/PNG"},
     {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": b64(PNG)}}),
    (Anthropic(), {"type": "file_base64", "data": b64(b"notes"), "media_type": "Text/Plain"},
     {"type": "document", "source": {"type": "text", "media_type": "text/plain",
                                     "data": "notes"}}),
    (Cohere(), {"type": "file_base64", "data": b64(PNG), "media_type": "Image/png"},
     {"type": "image_url", "image_url": {"url": "data:image/png;base64," + b64(PNG)}}),
    (Cohere(), {"type": "file_url", "url": "https://x.example/a.png", "media_type": "IMAGE/PNG"},
     {"type": "image_url", "image_url": {"url": "https://x.example/a.png"}}),
    (OpenAIChat(), {"type": "file_base64", "data": b64(PNG), "media_type": "Image/png"},
     {"type": "image_url", "image_url": {"url": "data:image/png;base64," + b64(PNG)}}),
    (OpenAIChat(), {"type": "file_base64", "data": b64(PDF), "media_type": "Application/PDF",
                    "filename": "r.pdf"},
     {"type": "file", "file": {"filename": "r.pdf",
                               "file_data": "data:application/pdf;base64," + b64(PDF)}}),
    (OpenAIChat(), {"type": "file_base64", "data": "UklGRg==", "media_type": "Audio/WAV"},
     {"type": "input_audio", "input_audio": {"data": "UklGRg==", "format": "wav"}}),
    (Azure(), {"type": "file_base64", "data": "SUQz", "media_type": "AUDIO/MPEG"},
     {"type": "input_audio", "input_audio": {"data": "SUQz", "format": "mp3"}}),
    (XAI(), {"type": "file_url", "url": "https://x.example/a.png", "media_type": "IMAGE/png"},
     {"type": "image_url", "image_url": {"url": "https://x.example/a.png"}}),
    (Mistral(), {"type": "file_base64", "data": b64(PNG), "media_type": "Image/Png"},
     {"type": "image_url", "image_url": "data:image/png;base64," + b64(PNG)}),
    (Gemini(), {"type": "file_base64", "data": b64(PNG), "media_type": "Image/PNG"},
     {"inlineData": {"mimeType": "image/png", "data": b64(PNG)}}),
    (Vertex(), {"type": "file_base64", "data": b64(PNG), "media_type": "IMAGE/*"},
     {"inlineData": {"mimeType": "image/png", "data": b64(PNG)}}),
    (Bedrock(), {"type": "file_base64", "data": b64(PDF), "media_type": "APPLICATION/PDF"},
     {"document": {"format": "pdf", "name": "document-1", "source": {"bytes": b64(PDF)}}}),
]


@pytest.mark.parametrize("provider, part, sent", FILE_ROWS,
                         ids=[f"{p.name}-{part['type']}-{part['media_type']}"
                              for p, part, _ in FILE_ROWS])
def test_a_file_part_is_taken_whatever_the_case_of_its_media_type(request, provider, part, sent):
    mock = request.getfixturevalue(provider.mock)
    provider.prepare(mock)
    provider.model(mock).generate_text(prompt_with(part))
    (body,) = provider.bodies(mock)
    provider.sdk_check(body)
    got = provider.sent_part(body)
    got.pop("title", None)
    assert got == sent
