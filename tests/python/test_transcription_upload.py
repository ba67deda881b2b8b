"""One-shot transcription: the multipart upload against an HTTP mock, parsed back by a real
multipart parser, and the mapping of the reply."""

import base64
import io
import json
import re
from pathlib import Path

import multipart
import pytest
from openai.types.audio import Transcription, TranscriptionVerbose

import qelvo
from mocks.scripted_server import MockProcess, mock_fixture

MOCK = Path(__file__).resolve().parent / "mocks" / "http_mock.py"
PATH = "/v1/audio/transcriptions"
# Binary audio with CR, LF and "--" inside.
AUDIO = b"RIFF\r\n--\r\n----formdata-qelvo-\x00\xff\r\n--x--\n"


mock = mock_fixture(MockProcess, MOCK)


def reply(body, status=200):
    return {"status": status, "headers": [["Content-Type", "application/json"]],
            "body": body if isinstance(body, str) else json.dumps(body)}


def transcribe(mock, model_id="whisper-1", media_type="audio/wav", opts=None, audio=AUDIO,
               answer=None):
    mock.reset()
    mock.script(PATH, answer or reply({"text": "hi"}))
    model = qelvo.openai_transcription("sk-up", model_id, base_url=mock.url + "/v1/")
    data = audio if isinstance(audio, str) else base64.b64encode(audio).decode()
    if opts is not None:
        # The options record names audio and media type too; the arguments replace them.
        opts = {"audio": {"Base64": ""}, "media_type": "x", **opts}
    out = model.generate(data, media_type, None if opts is None else json.dumps(opts))
    return json.loads(out)


def sent_form(mock):
    (request,) = mock.requests(PATH)
    headers = {k.lower(): v for k, v in request["headers"]}
    content_type = headers["content-type"]
    boundary = content_type.split("boundary=", 1)[1]
    body = base64.b64decode(request["body_b64"])
    parts = [(p.name, p.filename, p.content_type, p.raw)
             for p in multipart.MultipartParser(io.BytesIO(body), boundary)]
    return headers, boundary, body, parts


@pytest.mark.parametrize("model_id, opts, tail", [
    ("whisper-1", None, [("response_format", b"verbose_json")]),
    ("gpt-4o-transcribe", {"provider_options": {"other": {"temperature": 0.9}}},
     [("response_format", b"json"), ("temperature", b"0")]),
    ("gpt-4o-mini-transcribe", {"provider_options": {"openai": {"temperature": 1.0}}},
     [("response_format", b"json"), ("temperature", b"1")]),
    ("whisper-1", {"provider_options": {"openai": {
        "include": ["logprobs"], "language": "en", "prompt": "names: Ada",
        "temperature": 0.2, "timestampGranularities": ["word", "segment"]}}},
     [("response_format", b"verbose_json"), ("include[]", b"logprobs"),
      ("language", b"en"), ("prompt", b"names: Ada"), ("temperature", b"0.2"),
      ("timestamp_granularities[]", b"word"), ("timestamp_granularities[]", b"segment")]),
])
def test_upload_fields_in_order(mock, model_id, opts, tail):
    transcribe(mock, model_id, opts=opts)
    headers, boundary, body, parts = sent_form(mock)
    assert headers["authorization"] == "Bearer sk-up"
    assert re.fullmatch(r"----formdata-qelvo-[0-9a-f]{32}", boundary)
    assert parts[0] == ("model", None, "text/plain", model_id.encode())
    assert parts[1] == ("file", "audio.wav", "audio/wav", AUDIO)
    assert [(name, raw) for name, _, _, raw in parts[2:]] == tail
    assert body.endswith(b"--" + boundary.encode() + b"--\r\n")
    # Byte for byte: each text field is the delimiter line, one header line, a blank line, the
    # value and CR LF.
    assert (b"--%s\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n%s\r\n"
            % (boundary.encode(), model_id.encode())) in body
    assert (b"Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            b"Content-Type: audio/wav\r\n\r\n" + AUDIO + b"\r\n") in body


def test_boundaries_are_random(mock):
    seen = set()
    for _ in range(3):
        transcribe(mock)
        seen.add(sent_form(mock)[1])
    assert len(seen) == 3


@pytest.mark.parametrize("media_type, filename", [
    ("audio/wav", "audio.wav"), ("audio/", "audio."), ("mp3", "audio.mp3"),
    ("video/mp4", "audio.video/mp4"),
])
def test_file_name_follows_the_media_type(mock, media_type, filename):
    transcribe(mock, media_type=media_type)
    assert sent_form(mock)[3][1][1] == filename


@pytest.mark.parametrize("answer, segments, language, duration", [
    ({"text": "hi", "language": "english", "duration": 1.5}, [], "en", 1.5),
    ({"text": "hi", "language": "English"}, [], None, None),
    ({"text": "hi", "language": "en"}, [], None, None),
    ({"text": "hi", "language": "norwegian", "words": [
        {"word": "hi", "start": 0.0, "end": 0.5}]},
     [{"text": "hi", "start_second": 0.0, "end_second": 0.5}], "no", None),
    ({"text": "a b", "language": "hebrew", "duration": 2.0,
      "words": [{"word": "a", "start": 0, "end": 1}],
      "segments": [{"id": 0, "seek": 0, "text": "a b", "start": 0.0, "end": 2.0,
                    "tokens": [1], "temperature": 0.0, "avg_logprob": -0.1,
                    "compression_ratio": 1.0, "no_speech_prob": 0.0}]},
     [{"text": "a b", "start_second": 0.0, "end_second": 2.0}], "he", 2.0),
    ({"text": "w", "segments": None, "words": [{"word": "w", "start": 1, "end": 2}]},
     [{"text": "w", "start_second": 1.0, "end_second": 2.0}], None, None),
])
def test_reply_becomes_the_result(mock, answer, segments, language, duration):
    result = transcribe(mock, answer=reply(answer))
    assert list(result) == ["text", "segments", "language", "duration_in_seconds", "warnings",
                            "request", "response", "provider_metadata"]
    assert result["text"] == answer["text"]
    assert result["segments"] == segments
    assert result["language"] == language
    assert result["duration_in_seconds"] == duration
    assert result["warnings"] == [] and result["provider_metadata"] is None
    assert result["request"] == {"body": None}
    assert result["response"]["model_id"] == "whisper-1"
    assert result["response"]["body"] == answer
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00",
                        result["response"]["timestamp"])
    # The official client reads the same replies.
    (TranscriptionVerbose if "segments" in answer and answer["segments"] else
     Transcription).model_validate(answer)


def test_failures(mock):
    with pytest.raises(qelvo.JSONParseError):
        transcribe(mock, answer=reply("not json"))
    with pytest.raises(qelvo.InvalidResponseDataError, match="missing field `text`"):
        transcribe(mock, answer=reply({}))
    with pytest.raises(qelvo.APICallError) as err:
        transcribe(mock, answer=reply(
            {"error": {"message": "bad file", "type": "invalid_request_error"}}, 400))
    assert err.value.status == 400 and err.value.provider_code == "invalid_request_error"
    assert "bad file" in str(err.value)

    mock.reset()
    for kwargs, error, text in [
        ({"model_id": "gpt-realtime-whisper-2025"}, qelvo.UnsupportedFunctionalityError,
         "non-streaming transcription with gpt-realtime-whisper-2025"),
        ({"audio": "AAE=="}, qelvo.InvalidArgumentError, "invalid argument: invalid base64: "),
        ({"media_type": 'audio/"x'}, qelvo.InvalidArgumentError,
         "invalid multipart filename: must not contain '\"', CR, LF or NUL"),
    ]:
        model = qelvo.openai_transcription("k", kwargs.get("model_id", "whisper-1"),
                                           base_url=mock.url + "/v1")
        audio = kwargs.get("audio", base64.b64encode(AUDIO).decode())
        with pytest.raises(error) as err:
            model.generate(audio, kwargs.get("media_type", "audio/wav"))
        assert text in str(err.value)
    assert mock.requests(PATH) == []
    # Ids that only resemble the realtime one are uploaded.
    for model_id in ("gpt-realtime-whisperx", "gpt-realtime-whispe"):
        assert transcribe(mock, model_id)["text"] == "hi"
