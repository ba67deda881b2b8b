"""The OpenAI multimodal constructors and classes end to end against mocks/openai_media_mock.py:
the exact requests (form-data bodies parsed back by a real multipart parser), the result JSON,
argument and options errors, provider errors mapped to the module's exceptions, and Ctrl-C. Every
JSON reply the mock sends is checked against the official openai SDK's types."""

import base64
import inspect
import json
import os
import pathlib
import signal
import struct
import sys
import threading
import time

import pytest
from openai.types import CreateEmbeddingResponse, FileObject, ImagesResponse

import qelvo
from recorded import header
from test_inline_data import written_forms

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
import openai_media_mock as media  # noqa: E402
from openai_media_mock import OpenAIMediaMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402

NO_RETRY = {"provider_options": {}}
# Binary content that a careless form writer or parser would split: CR, LF, "--" and a NUL.
TRICKY = b"\x89PNG\r\n--\r\n\x00--WebKitFormBoundary\r\n\r\n--"


mock = mock_fixture(OpenAIMediaMock)


fresh = fresh_fixture()


def only_request(mock):
    (request,) = mock.requests()
    return request


def error_reply(status, message, kind):
    return {"status": status, "json": {"error": {"message": message, "type": kind}}}


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def validate_embeddings(doc: dict) -> None:
    """CreateEmbeddingResponse holds lists; the SDK decodes base64 vectors into them first."""
    doc = json.loads(json.dumps(doc))
    for item in doc["data"]:
        if isinstance(item["embedding"], str):
            raw = base64.b64decode(item["embedding"])
            item["embedding"] = list(struct.unpack(f"<{len(raw) // 4}f", raw))
    CreateEmbeddingResponse.model_validate(doc)


def test_the_mock_replies_fit_the_sdk_types():
    for model, n in [("dall-e-3", 1), ("dall-e-2", 3), ("gpt-image-1", 2)]:
        ImagesResponse.model_validate(media.images_reply(model, n))
    for body in [{"input": ["a b", "c"], "model": "m"},
                 {"input": ["x"], "model": "m", "encoding_format": "base64", "dimensions": 4}]:
        validate_embeddings(media.embeddings_reply(body))
    parts = [{"name": "purpose", "filename": None, "content_type": None, "data": b"batch"},
             {"name": "expires_after[anchor]", "filename": None, "content_type": None,
              "data": b"created_at"},
             {"name": "expires_after[seconds]", "filename": None, "content_type": None,
              "data": b"3600"},
             {"name": "file", "filename": "a.pdf", "content_type": "x/y", "data": b"abc"}]
    FileObject.model_validate(media.file_reply(parts))


# ---------------------------------------------------------------- classes and constructors


def test_classes_have_no_constructor_and_one_documented_method():
    methods = {
        qelvo.EmbeddingModel: ("embed", "(self, /, values_json, opts_json=None)"),
        qelvo.SpeechModel: ("generate", "(self, /, opts_json)"),
        qelvo.ImageModel: ("generate", "(self, /, opts_json)"),
        qelvo.TranscriptionModel: ("generate", "(self, /, audio_base64, media_type, opts_json=None)"),
        qelvo.RerankingModel: ("rerank", "(self, /, query, docs_json, opts_json=None)"),
        qelvo.VideoModel: ("generate", "(self, /, opts_json)"),
        qelvo.SearchModel: ("search", "(self, /, query, opts_json=None)"),
        qelvo.Files: ("upload_file", "(self, /, data_base64, media_type, opts_json=None)"),
    }
    for cls, (name, signature) in methods.items():
        with pytest.raises(TypeError, match="^No constructor defined for " + cls.__name__ + "$"):
            cls()
        assert cls.__doc__ and getattr(cls, name).__doc__
        assert str(inspect.signature(getattr(cls, name))) == signature
        assert [a for a in vars(cls) if not a.startswith("__")] == [name]


def test_constructors_build_instances_and_take_base_urls_as_given(mock):
    assert isinstance(qelvo.openai_embedding("k", "m"), qelvo.EmbeddingModel)
    assert isinstance(qelvo.openai_speech("k", "m", None), qelvo.SpeechModel)
    assert isinstance(qelvo.openai_image(api_key="k", model_id="m"), qelvo.ImageModel)
    assert isinstance(qelvo.openai_files("k"), qelvo.Files)
    with pytest.raises(TypeError):
        qelvo.openai_files("k", "m", mock.base_url)
    with pytest.raises(TypeError):
        qelvo.openai_embedding("k", 5)

    # One trailing slash goes, a second stays.
    qelvo.openai_embedding("k", "m", mock.base_url + "/").embed('["a"]')
    qelvo.openai_embedding("k", "m", mock.base_url + "//").embed('["a"]')
    assert [r["path"] for r in mock.requests()] == ["/v1/embeddings", "/v1//embeddings"]
    # An empty base URL replaces the default: the call fails in the transport.
    with pytest.raises(qelvo.QelvoError):
        qelvo.openai_embedding("k", "m", "").embed('["a"]', '{"values": []}')


# ---------------------------------------------------------------- embeddings


def test_embed_sends_every_value_in_one_request(mock):
    model = qelvo.openai_embedding("sk-e", "text-embedding-3-small", mock.base_url)
    out = json.loads(model.embed('["hello world", "bye"]'))
    request = only_request(mock)
    assert request["path"] == "/v1/embeddings"
    assert header(request, "Authorization") == "Bearer sk-e"
    assert header(request, "Content-Type") == "application/json"
    assert request["body"] == ('{"model":"text-embedding-3-small","input":["hello world","bye"],'
                               '"encoding_format":"float"}')
    assert out["embeddings"] == [[0.125, 0.625, 1.125], [0.25, 0.75, 1.25]]
    assert out["usage"] == {"tokens": 3}
    assert out["provider_metadata"] is None and out["warnings"] == []
    CreateEmbeddingResponse.model_validate(out["response"]["body"])
    assert out["response"]["headers"]["content-type"].startswith("application/json")


def test_embed_options_headers_and_provider_options(mock):
    model = qelvo.openai_embedding("sk-e", "m", mock.base_url)
    for absent in [None, "", "  null \n"]:
        model.embed('["a"]', absent)
    for request in mock.requests():
        assert json.loads(request["body"])["input"] == ["a"]
    mock.reset()
    opts = {"values": ["ignored"], "headers": {"Authorization": "Bearer call", "X-Call": "1"},
            "provider_options": {"openai": {"dimensions": 2, "user": "u-1"}}}
    out = json.loads(model.embed(values_json='["x", "y"]', opts_json=json.dumps(opts)))
    request = only_request(mock)
    assert header(request, "Authorization") == "Bearer call"
    assert header(request, "X-Call") == "1"
    assert json.loads(request["body"]) == {"model": "m", "input": ["x", "y"],
                                           "encoding_format": "float", "dimensions": 2,
                                           "user": "u-1"}
    assert out["embeddings"] == [[0.125, 0.625], [0.25, 0.75]]


def test_embed_reads_base64_vectors_and_refuses_broken_ones(mock):
    model = qelvo.openai_embedding("k", "m", mock.base_url)
    values = [0.1, -2.5, 3.0]
    good = {"object": "list", "model": "m", "usage": {"prompt_tokens": 1, "total_tokens": 1},
            "data": [{"object": "embedding", "index": 0,
                      "embedding": b64(struct.pack("<3f", *values))}]}
    validate_embeddings(good)
    mock.script("/v1/embeddings", {"json": good})
    assert json.loads(model.embed('["a"]'))["embeddings"] == [[0.1, -2.5, 3.0]]

    broken = json.loads(json.dumps(good))
    broken["data"][0]["embedding"] = b64(struct.pack("<3f", *values)[:10])
    mock.script("/v1/embeddings", {"json": broken})
    with pytest.raises(qelvo.InvalidResponseDataError, match="not a whole number of floats"):
        model.embed('["a"]')


@pytest.mark.parametrize("values_json, opts_json, prefix, detail", [
    ('["a"]', '{"headers": {}}', "invalid opts: ", "missing field `values`"),
    ("[1, 2]", None, "invalid values_json: ", "invalid type"),
    ("[1, 2]", "{bad", "invalid opts: ", ""),
    ('["a"]', "NULL", "invalid opts: ", ""),
])
def test_embed_argument_errors_come_before_any_request(mock, values_json, opts_json, prefix,
                                                       detail):
    model = qelvo.openai_embedding("k", "m", mock.base_url)
    with pytest.raises(qelvo.InvalidArgumentError) as caught:
        model.embed(values_json, opts_json)
    assert str(caught.value).startswith("invalid argument: " + prefix)
    assert detail in str(caught.value)
    assert mock.requests() == []
    # The instance stays usable.
    model.embed('["a"]')


def test_provider_errors_map_to_the_exceptions(mock):
    model = qelvo.openai_embedding("bad", "m", mock.base_url)
    mock.script("/v1/embeddings", error_reply(401, "Incorrect API key", "invalid_request_error"))
    with pytest.raises(qelvo.APICallError) as caught:
        model.embed('["a"]')
    error = caught.value
    assert error.status == 401 and error.provider_code == "invalid_request_error"
    assert "Incorrect API key" in str(error) and error.retryable is False
    mock.script("/v1/embeddings", {"body": "<html>oops</html>"})
    with pytest.raises(qelvo.JSONParseError):
        model.embed('["a"]')
    # Compatible services that keep the message elsewhere: their text, not the whole body.
    for body in ({"error": "model not loaded"}, {"message": "model not loaded", "type": "x"}):
        mock.script("/v1/embeddings", {"status": 400, "json": body})
        with pytest.raises(qelvo.APICallError) as caught:
            model.embed('["a"]')
        assert str(caught.value).endswith("model not loaded") and "{" not in str(caught.value)


def test_ctrl_c_aborts_a_waiting_call(mock):
    model = qelvo.openai_embedding("k", "m", mock.base_url)
    mock.script("/v1/embeddings", {"delay_ms": 8000, "json": media.embeddings_reply({})})
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        model.embed('["a"]')
    assert time.monotonic() - started < 5
    timer.join()


# ---------------------------------------------------------------- speech


def test_speech_sends_the_body_and_returns_the_audio_bytes(mock):
    model = qelvo.openai_speech("sk-s", "gpt-4o-mini-tts", mock.base_url)
    opts = {"text": "héllo", "voice": "nova", "output_format": "FLAC", "speed": 1.25,
            "instructions": "calm", "language": "de", "headers": {"X-Call": "1"}}
    out = json.loads(model.generate(json.dumps(opts)))
    request = only_request(mock)
    assert request["path"] == "/v1/audio/speech"
    assert header(request, "X-Call") == "1"
    sent = ('{"model":"gpt-4o-mini-tts","input":"héllo","voice":"nova","response_format":"mp3",'
            '"speed":1.25,"instructions":"calm"}')
    assert request["body"] == sent
    assert out["audio"] == {"Binary": list(b"ID3" + "héllo".encode())}
    assert [w["Unsupported"]["feature"] for w in out["warnings"]] == ["outputFormat", "language"]
    assert out["warnings"][1]["Unsupported"]["details"].endswith(' "de" was ignored.')
    assert json.dumps(out["request"]["body"], ensure_ascii=False, separators=(",", ":")) == sent
    assert out["response"]["model_id"] == "gpt-4o-mini-tts" and out["response"]["body"] is None
    assert out["response"]["timestamp"].endswith("+00:00")
    assert out["provider_metadata"] is None


def test_speech_options_are_required_and_errors_surface(mock):
    model = qelvo.openai_speech("k", "tts-1", mock.base_url)
    for bad in ["null", "", '{"voice": "x"}']:
        with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: invalid opts: "):
            model.generate(bad)
    with pytest.raises(TypeError):
        model.generate(None)
    mock.script("/v1/audio/speech", {"body_b64": ""})
    assert json.loads(model.generate('{"text": "x"}'))["audio"] == {"Binary": []}
    mock.script("/v1/audio/speech", error_reply(429, "Rate limit", "rate_limit_error"))
    with pytest.raises(qelvo.APICallError) as caught:
        model.generate('{"text": "x"}')
    assert caught.value.status == 429 and caught.value.retryable is True


# ---------------------------------------------------------------- images


def test_image_generation_request_and_result(mock):
    model = qelvo.openai_image("sk-i", "dall-e-3", mock.base_url)
    opts = {"prompt": "a lighthouse", "n": 1, "size": {"width": 1024, "height": 1792},
            "aspect_ratio": {"width": 9, "height": 16}, "seed": 7,
            "provider_options": {"openai": {"quality": "hd", "style": "vivid"}}}
    out = json.loads(model.generate(json.dumps(opts)))
    request = only_request(mock)
    assert request["path"] == "/v1/images/generations"
    assert request["body"] == ('{"model":"dall-e-3","prompt":"a lighthouse","n":1,'
                               '"size":"1024x1792","quality":"hd","style":"vivid",'
                               '"response_format":"b64_json"}')
    assert out["images"] == {"Base64": [media.PNG_B64]}
    assert [w["Unsupported"]["feature"] for w in out["warnings"]] == ["aspectRatio", "seed"]
    assert out["provider_metadata"] == {"openai": {"images": [
        {"revisedPrompt": "a revised prompt", "created": media.CREATED}]}}
    assert out["usage"] is None
    assert out["response"]["model_id"] == "dall-e-3"


def test_gpt_image_usage_is_split_over_the_images(mock):
    model = qelvo.openai_image("k", "gpt-image-1", mock.base_url)
    out = json.loads(model.generate('{"prompt": "p", "n": 3, "provider_options": {}}'))
    assert "response_format" not in json.loads(only_request(mock)["body"])
    assert out["usage"] == {"input_tokens": 50, "output_tokens": 4160, "total_tokens": 4210}
    shares = [(m["imageTokens"], m["textTokens"]) for m in out["provider_metadata"]["openai"]["images"]]
    assert shares == [(13, 3), (13, 3), (14, 4)]


def test_image_edit_form_parses_back_to_the_fields_and_bytes(mock):
    model = qelvo.openai_image("sk-i", "gpt-image-1", mock.base_url)
    opts = {"prompt": "add a hat", "n": 2, "size": {"width": 512, "height": 512},
            "files": [{"File": {"media_type": "image/png", "data": {"Base64": b64(TRICKY)}}},
                      {"File": {"media_type": "image/jpeg", "data": {"Binary": list(TRICKY[::-1])}}}],
            "mask": {"File": {"media_type": "image/png", "data": {"Binary": [13, 10, 45, 45]}}},
            "provider_options": {"openai": {"inputFidelity": "high", "outputCompression": 80,
                                            "style": "vivid", "quality": None}}}
    out = json.loads(model.generate(json.dumps(opts)))
    request = only_request(mock)
    assert request["path"] == "/v1/images/edits"
    assert request["content_type"].startswith("multipart/form-data; boundary=----WebKitFormBoundary")
    parts = mock.form(request)
    assert [(p["name"], p["filename"], p["content_type"]) for p in parts] == [
        ("model", None, None), ("prompt", None, None), ("n", None, None), ("size", None, None),
        ("output_compression", None, None), ("input_fidelity", None, None),
        ("image[]", "image", "image/png"), ("image[]", "image", "image/jpeg"),
        ("mask", "mask", "image/png")]
    assert [p["data"] for p in parts] == [b"gpt-image-1", b"add a hat", b"2", b"512x512", b"80",
                                          b"high", TRICKY, TRICKY[::-1], b"\r\n--"]
    assert len(out["images"]["Base64"]) == 2


@pytest.mark.parametrize("form", ["unpadded", "url-safe", "url-safe-unpadded", "line-breaks",
                                  "stray-bits"])
def test_image_edit_files_take_base64_as_callers_write_it(mock, form):
    model = qelvo.openai_image("k", "dall-e-2", mock.base_url)
    image = TRICKY + b"\xfb\xfb\xfb\xfb"  # written apart by the two alphabets, one "=" over
    data = written_forms(image)[form]
    model.generate(json.dumps({"n": 1, "provider_options": {}, "files": [
        {"File": {"media_type": "image/png", "data": {"Base64": data}}}]}))
    assert mock.form(only_request(mock))[-1]["data"] == image


def test_image_edit_with_one_file_names_it_image(mock):
    model = qelvo.openai_image("k", "dall-e-2", mock.base_url)
    opts = {"n": 1, "provider_options": {},
            "files": [{"File": {"media_type": "image/png", "data": {"Binary": list(TRICKY)}}}]}
    model.generate(json.dumps(opts))
    parts = mock.form(only_request(mock))
    assert [(p["name"], p["data"]) for p in parts] == [("model", b"dall-e-2"), ("n", b"1"),
                                                       ("image", TRICKY)]


@pytest.mark.parametrize("files, message", [
    ([{"Url": {"url": "https://example.com/a.png"}}],
     "OpenAI image edit does not support URL files in this implementation"),
    ([{"File": {"media_type": "image/png", "data": {"Base64": "not-base64!"}}}],
     "invalid base64: "),
])
def test_image_edit_refusals_send_nothing(mock, files, message):
    model = qelvo.openai_image("k", "dall-e-2", mock.base_url)
    with pytest.raises(qelvo.InvalidArgumentError, match=message):
        model.generate(json.dumps({"n": 1, "files": files, "provider_options": {}}))
    assert mock.requests() == []


def test_image_options_errors(mock):
    model = qelvo.openai_image("k", "dall-e-2", mock.base_url)
    for bad in ["null", "", '{"n": 1}']:
        with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: invalid opts: "):
            model.generate(bad)
    with pytest.raises(TypeError):
        model.generate(None)
    mock.script("/v1/images/generations",
                error_reply(400, "Your request was rejected", "invalid_request_error"))
    with pytest.raises(qelvo.APICallError, match="Your request was rejected"):
        model.generate('{"n": 1, "provider_options": {}}')


# ---------------------------------------------------------------- files


def test_upload_file_sends_the_form_and_maps_the_reply(mock):
    files = qelvo.openai_files("sk-f", mock.base_url)
    opts = {"data": {"Text": {"text": "ignored"}}, "media_type": "ignored/too",
            "filename": "scan.pdf",
            "provider_options": {"openai": {"purpose": "user_data", "expiresAfter": 3600}}}
    out = json.loads(files.upload_file(b64(TRICKY), "application/pdf", json.dumps(opts)))
    request = only_request(mock)
    assert request["path"] == "/v1/files"
    assert header(request, "Authorization") == "Bearer sk-f"
    parts = mock.form(request)
    assert [(p["name"], p["filename"], p["content_type"], p["data"]) for p in parts] == [
        ("purpose", None, None, b"user_data"), ("expires_after[anchor]", None, None, b"created_at"),
        ("expires_after[seconds]", None, None, b"3600"),
        ("file", "scan.pdf", "application/pdf", TRICKY)]
    assert out == {
        "provider_reference": {"openai": "file-abc123"},
        "media_type": "application/pdf",
        "filename": "scan.pdf",
        "provider_metadata": {"openai": {"filename": "scan.pdf", "purpose": "user_data",
                                         "bytes": len(TRICKY), "createdAt": media.CREATED,
                                         "status": "processed",
                                         "expiresAt": media.CREATED + 3600}},
        "warnings": [],
    }


def test_base64_data_given_as_a_data_url_is_uploaded_as_its_data(mock):
    files = qelvo.openai_files("k", mock.base_url)
    files.upload_file("data:text/plain;base64,aGk=", "text/plain")
    parts = mock.form(only_request(mock))
    assert [(p["name"], p["data"]) for p in parts] == [("purpose", b"assistants"), ("file", b"hi")]


def test_upload_file_defaults_and_failures(mock):
    files = qelvo.openai_files("k", mock.base_url)
    files.upload_file("aGk=", "text/plain")
    parts = mock.form(only_request(mock))
    assert [(p["name"], p["filename"], p["data"]) for p in parts] == [
        ("purpose", None, b"assistants"), ("file", "blob", b"hi")]

    # Base64 as callers write it is taken; padding that does not fit its letters is not.
    mock.reset()
    files.upload_file("aGk", "text/plain")
    assert mock.form(only_request(mock))[-1]["data"] == b"hi"
    mock.reset()
    with pytest.raises(qelvo.InvalidArgumentError, match="^invalid argument: invalid base64: "):
        files.upload_file("aGk==", "text/plain")
    assert mock.requests() == []

    mock.script("/v1/files", {"json": {"object": "file", "bytes": 2}})
    with pytest.raises(qelvo.InvalidResponseDataError, match="missing field `id`"):
        files.upload_file("aGk=", "text/plain")
    mock.script("/v1/files", error_reply(413, "File too large", "invalid_request_error"))
    with pytest.raises(qelvo.APICallError) as caught:
        files.upload_file("aGk=", "text/plain")
    assert caught.value.status == 413 and caught.value.provider_code == "invalid_request_error"
