"""A value refused in a header map is never quoted: whatever it is (a whole "Name: value" line given
as a string, a number, a flag) it may be a credential, so the refusal names where it stands and
what kind of value it is, as a bad header value is named with "[REDACTED]". One table over every
record that holds headers (call options, the registry's configurations, each media call and the
live transcription session) x the wrong shapes a header map takes. Nothing is sent: the refusal
comes before any request."""

import base64
import json

import pytest

import qelvo

BASE = "http://127.0.0.1:9/v1"  # never reached: every call here is refused first

SECRET = "sk-Zq71Wq"
# The wrong shapes, each with a value to hide.
SHAPES = {
    "line as a string": f"Authorization: Bearer {SECRET}",
    "integer value": {"Authorization": 7136029451},
    "float value": {"X-Api-Token": 31415.9265},
}
SECRETS = [SECRET, "7136029451", "31415.9265"]

AUDIO = base64.b64encode(b"RIFF$\x00\x00\x00WAVEfmt ").decode()


def options(headers, **more):
    return json.dumps({**more, "headers": headers})


PLACES = {
    "call options": lambda h: qelvo.openai("k", "gpt-4o", BASE).generate_text('"hi"', options(h)),
    "stream options": lambda h: list(qelvo.openai("k", "gpt-4o", BASE).stream_text(
        '"hi"', options(h))),
    "register_providers": lambda h: qelvo.register_providers(json.dumps(
        {"providers": [{"name": "masking-p", "base_url": BASE, "headers": h}]})),
    "provider()": lambda h: qelvo.provider("openai", "k", "gpt-4o", None, options(h)),
    "create_provider()": lambda h: qelvo.create_provider("openai", "k", None, options(h)),
    "image": lambda h: qelvo.openai_image("k", "gpt-image-1", BASE).generate(
        options(h, prompt="a cat")),
    "speech": lambda h: qelvo.openai_speech("k", "tts-1", BASE).generate(options(h, text="hi")),
    "embedding": lambda h: qelvo.openai_embedding("k", "text-embedding-3-small", BASE).embed(
        '["a"]', options(h)),
    "transcription": lambda h: qelvo.openai_transcription("k", "whisper-1", BASE).generate(
        AUDIO, "audio/wav", options(h)),
    "reranking": lambda h: qelvo.cohere_reranking("k", "rerank-v3.5", BASE).rerank(
        "q", '{"Text":{"values":["d"]}}', options(h)),
    "video": lambda h: qelvo.google_video("k", "veo-3.0-generate-001", BASE).generate(
        options(h, prompt="a cat")),
    "search": lambda h: qelvo.tavily_search("k", BASE).search("q", options(h)),
    "transcription session": lambda h: qelvo.start_transcription_session(
        qelvo.openai_transcription("k", "gpt-realtime-whisper", BASE), options(h)),
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("place", PLACES)
def test_a_refused_header_map_quotes_no_value(place, shape):
    with pytest.raises(qelvo.QelvoError) as refused:
        PLACES[place](SHAPES[shape])
    text = str(refused.value)
    assert "headers" in text, text
    assert not any(secret in text for secret in SECRETS), text
    assert not any(secret in (refused.value.error_value or "") for secret in SECRETS)
    # What was found is still named by its kind, with the mask where its value would be.
    kind = {"line as a string": "string", "integer value": "integer",
            "float value": "floating point"}[shape]
    assert kind + " [REDACTED]" in text, text
