"""google_image(), google_video() and google_embedding() end to end against mocks/google_mock.py:
the exact requests, the result JSON, error replies, the video operation polled to done, to an
error, to the call's deadline and aborted with Ctrl-C; and every reply the mock sends and every
request piece we send checked against the official google-genai SDK's types and converters."""

import base64
import json
import os
import pathlib
import signal
import sys
import threading
import time

import pytest
from google.genai import models as genai_models
from google.genai import types

import qelvo
from recorded import header_values as header, body_of
from test_inline_data import written_forms

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from google_mock import GoogleMock  # noqa: E402
from scripted_server import compact, fresh_fixture, mock_fixture  # noqa: E402

BASE = "/v1beta"
VEO = "veo-3.0-generate-001"
OPERATION = f"models/{VEO}/operations/op-1"


mock = mock_fixture(GoogleMock)


server = fresh_fixture("server", autouse=False)


# ---------------------------------------------------------------- images

IMAGEN_REPLY = {"predictions": [{"bytesBase64Encoded": "QUJD", "mimeType": "image/png"},
                                {"raiFilteredReason": "filtered"},
                                {"bytesBase64Encoded": "REVG", "mimeType": "image/png"}]}


def test_imagen_request_and_result(server):
    server.script(f"{BASE}/models/imagen-4.0-generate-001:predict", {"json": IMAGEN_REPLY})
    model = qelvo.google_image("g-key", "imagen-4.0-generate-001", server.url + BASE + "/")
    out = model.generate(json.dumps({
        "prompt": "a lighthouse", "n": 3, "aspect_ratio": {"width": 16, "height": 9},
        "seed": 9, "provider_options": {"google": {"personGeneration": "allow_adult"}}}))
    (request,) = server.requests()
    assert request["path"] == f"{BASE}/models/imagen-4.0-generate-001:predict"
    assert request["body"] == compact({
        "instances": [{"prompt": "a lighthouse"}],
        "parameters": {"sampleCount": 3, "aspectRatio": "16:9", "personGeneration": "allow_adult"}})
    assert header(request, "x-goog-api-key") == ["g-key"]
    assert header(request, "Content-Type") == ["application/json"]

    result = json.loads(out)
    assert list(result) == ["images", "warnings", "provider_metadata", "response", "usage"]
    assert result["images"] == {"Base64": ["QUJD", "REVG"]}
    assert result["warnings"] == [{"Unsupported": {
        "feature": "seed",
        "details": "This model does not support the `seed` option through this provider."}}]
    assert result["provider_metadata"] == {"google": {"images": [{}, {}, {}]}}
    assert result["response"]["model_id"] == "imagen-4.0-generate-001"
    assert result["response"]["timestamp"].endswith("+00:00")
    assert result["usage"] is None
    # The SDK reads the same predictions into the same images.
    with_bytes = {"predictions": [p for p in IMAGEN_REPLY["predictions"]
                                  if "bytesBase64Encoded" in p]}
    sdk = types.GenerateImagesResponse._from_response(
        response=genai_models._GenerateImagesResponse_from_vertex(with_bytes, None, None),
        kwargs={})
    images = [base64.b64encode(g.image.image_bytes).decode() for g in sdk.generated_images
              if g.image is not None]
    assert images == result["images"]["Base64"]


GEMINI_IMAGE_REPLY = {
    "candidates": [{"content": {"role": "model", "parts": [
        {"text": "Here it is"}, {"inlineData": {"mimeType": "image/png", "data": "UE5H"}}]},
        "finishReason": "STOP", "index": 0, "groundingMetadata": {"webSearchQueries": ["q"]}}],
    "usageMetadata": {"promptTokenCount": 10, "candidatesTokenCount": 1290},
    "modelVersion": "gemini-2.5-flash-image"}


def test_gemini_image_request_and_result(server):
    path = f"{BASE}/models/gemini-2.5-flash-image:generateContent"
    server.script(path, {"json": GEMINI_IMAGE_REPLY})
    model = qelvo.google_image("g-key", "gemini-2.5-flash-image", server.url + BASE)
    out = model.generate(json.dumps({
        "prompt": "edit this", "n": 1, "seed": 3, "size": {"width": 1024, "height": 1024},
        "files": [{"File": {"media_type": "image/png", "data": {"Binary": [1, 2, 255]}}}],
        "provider_options": {"google": {"googleSearch": {}, "temperature": 0.4}}}))
    (request,) = server.requests(path)
    body = body_of(request)
    assert request["body"] == compact({
        "contents": [{"role": "user", "parts": [
            {"text": "edit this"}, {"inlineData": {"mimeType": "image/png", "data": "AQL/"}}]}],
        "generationConfig": {"responseModalities": ["IMAGE"], "seed": 3, "temperature": 0.4},
        "tools": [{"googleSearch": {}}]})
    for content in body["contents"]:
        types.Content.model_validate(content)
    types.GenerationConfig.model_validate(body["generationConfig"])
    types.Tool.model_validate(body["tools"][0])

    result = json.loads(out)
    types.GenerateContentResponse.model_validate(GEMINI_IMAGE_REPLY)
    assert result["images"] == {"Base64": ["UE5H"]}
    assert result["provider_metadata"] == {"google": {
        "images": [{}], "groundingMetadata": {"webSearchQueries": ["q"]}}}
    assert result["usage"] == {"input_tokens": 10, "output_tokens": 1290, "total_tokens": 1300}
    assert [w["Unsupported"]["feature"] for w in result["warnings"]] == ["size"]


# An image file's base64 as callers write it; each goes to the service as its standard text.
EDIT_IMAGE = b"\x89PNG\r\n\x1a\n\xfb\xfb\xfb"
EDIT_FORMS = written_forms(EDIT_IMAGE)


@pytest.mark.parametrize("form", EDIT_FORMS)
def test_input_images_go_out_as_standard_padded_base64(server, form):
    path = f"{BASE}/models/gemini-2.5-flash-image:generateContent"
    server.script(path, {"json": GEMINI_IMAGE_REPLY})
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": done_reply("https://v/1.mp4")})
    file = {"File": {"media_type": "image/png", "data": {"Base64": EDIT_FORMS[form]}}}
    qelvo.google_image("k", "gemini-2.5-flash-image", server.url + BASE).generate(
        json.dumps({"n": 1, "files": [file], "provider_options": {}}))
    video(server).generate(json.dumps({"n": 1, "image": file, "provider_options": {}}))
    standard = base64.b64encode(EDIT_IMAGE).decode()
    (edit,) = server.requests(path)
    assert body_of(edit)["contents"][0]["parts"][0]["inlineData"]["data"] == standard
    (start,) = server.requests(START)
    assert body_of(start)["instances"][0]["image"]["bytesBase64Encoded"] == standard


@pytest.mark.parametrize("data, why", [
    ("QQ=", "it ends in 1 '=' after 2 letters, which take two or none"),
    ("QUI==", "it ends in 2 '=' after 3 letters, which take one or none"),
    ("==", "it ends in 2 '=' after 0 letters, which take none"),
    ("iVBOR%", "'%' at offset 5 is no base64 character"),
])
def test_image_edit_files_that_are_no_base64_are_refused_before_sending(server, data, why):
    files = [{"File": {"media_type": "image/png", "data": {"Base64": "iVBORw=="}}},
             {"File": {"media_type": "image/png", "data": {"Base64": data}}}]
    with pytest.raises(qelvo.InvalidArgumentError) as caught:
        qelvo.google_image("k", "gemini-2.5-flash-image", server.url + BASE).generate(
            json.dumps({"n": 1, "files": files, "provider_options": {}}))
    assert str(caught.value) == f"invalid argument: files[1]: its data is not base64: {why}"
    assert server.requests() == []


@pytest.mark.parametrize("model_id,opts,text", [
    ("gemini-2.5-flash-image", {"n": 2},
     "Gemini image models do not support generating a set number of images per call."),
    ("imagen-4", {"n": 1, "files": [{"Url": {"url": "https://x/a.png"}}]},
     "Google Gemini API does not support image editing with Imagen models."),
    ("gemini-2.5-flash-image", {"n": 1, "files": [{"Url": {"url": "https://x/a.png"}}]},
     "URL-based input images"),
])
def test_image_refusals_send_nothing(server, model_id, opts, text):
    with pytest.raises(qelvo.UnsupportedFunctionalityError, match=text):
        qelvo.google_image("k", model_id, server.url + BASE).generate(
            json.dumps({**opts, "provider_options": {}}))
    assert server.requests() == []


def test_image_error_replies(server):
    path = f"{BASE}/models/imagen-4:predict"
    server.script(path, {"status": 400, "json": {"error": {
        "code": 400, "message": "prompt blocked", "status": "INVALID_ARGUMENT"}}})
    model = qelvo.google_image("k", "imagen-4", server.url + BASE)
    with pytest.raises(qelvo.APICallError) as caught:
        model.generate('{"n":1,"provider_options":{}}')
    assert caught.value.status == 400 and caught.value.provider_code == "INVALID_ARGUMENT"
    assert "prompt blocked" in str(caught.value)
    server.script(path, {"body": "not json"})
    with pytest.raises(qelvo.JSONParseError):
        model.generate('{"n":1,"provider_options":{}}')
    # An options text that is not a complete record is refused before anything is sent.
    with pytest.raises(qelvo.InvalidArgumentError, match="invalid opts: "):
        model.generate('{"n":1}')


# ---------------------------------------------------------------- embeddings

def test_single_embedding(server):
    path = f"{BASE}/models/gemini-embedding-001:embedContent"
    reply = {"embedding": {"values": [0.1, -2, 3.5]}}
    server.script(path, {"json": reply})
    model = qelvo.google_embedding("g-key", "gemini-embedding-001", server.url + BASE)
    out = model.embed('["hello"]', json.dumps({"values": [], "provider_options": {"google": {
        "outputDimensionality": 3, "taskType": "RETRIEVAL_QUERY"}}}))
    (request,) = server.requests(path)
    assert request["body"] == compact({
        "model": "models/gemini-embedding-001", "content": {"parts": [{"text": "hello"}]},
        "outputDimensionality": 3, "taskType": "RETRIEVAL_QUERY"})
    types.Content.model_validate(body_of(request)["content"])
    result = json.loads(out)
    assert result["embeddings"] == [[0.1, -2.0, 3.5]]
    assert result["usage"] is None and result["warnings"] == []
    assert result["response"]["body"] == reply
    assert types.ContentEmbedding.model_validate(reply["embedding"]).values == [0.1, -2.0, 3.5]


def test_batch_embedding(server):
    path = f"{BASE}/models/gemini-embedding-001:batchEmbedContents"
    reply = {"embeddings": [{"values": [1, 2]}, {"values": [3, 4]}]}
    server.script(path, {"json": reply})
    model = qelvo.google_embedding("g-key", "gemini-embedding-001", server.url + BASE)
    out = model.embed('["a","b"]')
    (request,) = server.requests(path)
    body = body_of(request)
    assert [r["content"] for r in body["requests"]] == [
        {"role": "user", "parts": [{"text": "a"}]}, {"role": "user", "parts": [{"text": "b"}]}]
    assert all(r["model"] == "models/gemini-embedding-001" for r in body["requests"])
    assert json.loads(out)["embeddings"] == [[1.0, 2.0], [3.0, 4.0]]
    sdk = types.EmbedContentResponse._from_response(
        response=genai_models._EmbedContentResponse_from_mldev(reply, None, None), kwargs={})
    assert [e.values for e in sdk.embeddings] == [[1.0, 2.0], [3.0, 4.0]]


def test_embedding_errors(server):
    path = f"{BASE}/models/m:embedContent"
    server.script(path, {"status": 403, "json": {"error": {
        "code": 403, "message": "key invalid", "status": "PERMISSION_DENIED"}}})
    with pytest.raises(qelvo.APICallError) as caught:
        qelvo.google_embedding("k", "m", server.url + BASE).embed('["a"]')
    assert caught.value.provider_code == "PERMISSION_DENIED" and "key invalid" in str(caught.value)
    server.script(path, {"body": "<html>"})
    with pytest.raises(qelvo.JSONParseError):
        qelvo.google_embedding("k", "m", server.url + BASE).embed('["a"]')


# ---------------------------------------------------------------- video

START = f"{BASE}/models/{VEO}:predictLongRunning"
POLL = f"{BASE}/{OPERATION}"


def video(server):
    return qelvo.google_video("g-key", VEO, server.url + BASE)


def done_reply(*uris):
    return {"name": OPERATION, "done": True, "response": {
        "@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.PredictLongRunningResponse",
        "generateVideoResponse": {"generatedSamples": [{"video": {"uri": u}} for u in uris]}}}


def test_video_polled_to_done(server):
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": {"name": OPERATION}}, {"json": {"name": OPERATION, "done": False}},
                  {"json": done_reply("https://v/1.mp4"), "headers": [["x-last", "yes"]]})
    started = time.monotonic()
    out = video(server).generate(json.dumps({
        "prompt": "a wave", "n": 1, "aspect_ratio": {"width": 16, "height": 9}, "duration": 8,
        "image": {"File": {"media_type": "", "data": {"Base64": "iVBORw0KGgoA"}}},
        "provider_options": {}}))
    elapsed = time.monotonic() - started

    start, *polls = server.requests()
    assert start["method"] == "POST" and start["path"] == START
    assert start["body"] == compact({
        "instances": [{"prompt": "a wave", "image": {"bytesBase64Encoded": "iVBORw0KGgoA",
                                                     "mimeType": "image/png"}}],
        "parameters": {"sampleCount": 1, "aspectRatio": "16:9", "durationSeconds": 8}})
    image = types.Image.model_validate(genai_models._Image_from_vertex(
        body_of(start)["instances"][0]["image"]))
    assert image.mime_type == "image/png"
    assert [(p["method"], p["path"], p["body"]) for p in polls] == [("GET", POLL, "")] * 3
    assert all(header(p, "x-goog-api-key") == ["g-key"] for p in [start, *polls])
    # 100 ms before the first poll, then longer pauses: 100 + 150 + 225.
    assert elapsed >= 0.45

    result = json.loads(out)
    assert result["videos"] == [{"Url": {"url": "https://v/1.mp4", "media_type": "video/mp4"}}]
    assert result["warnings"] == [] and result["provider_metadata"] is None
    assert result["response"]["headers"]["x-last"] == "yes"
    assert result["response"]["model_id"] == VEO
    sdk = types.GenerateVideosOperation.from_api_response(done_reply("https://v/1.mp4"))
    assert [v.video.uri for v in sdk.response.generated_videos] == ["https://v/1.mp4"]


def test_video_reply_in_the_vertex_shape(server):
    reply = {"name": OPERATION, "done": True, "response": {"videos": [
        {"gcsUri": "gs://b/1.mp4", "mimeType": "video/mp4"}, {"bytesBase64Encoded": "AAAA"}]}}
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": reply})
    result = json.loads(video(server).generate('{"n":1,"provider_options":{}}'))
    assert result["videos"] == [{"Url": {"url": "gs://b/1.mp4", "media_type": "video/mp4"}}]
    sdk = types.GenerateVideosOperation.from_api_response(reply, is_vertex_ai=True)
    assert sdk.response.generated_videos[0].video.uri == "gs://b/1.mp4"


def test_video_operation_error(server):
    failed = {"name": OPERATION, "done": True,
              "error": {"code": 3, "message": "unsafe prompt", "status": "INVALID_ARGUMENT"}}
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": {"name": OPERATION}}, {"json": failed})
    with pytest.raises(qelvo.APICallError) as caught:
        video(server).generate('{"prompt":"p","n":1,"provider_options":{}}')
    # The poll's own 200 is not the operation's failure: it has no HTTP status.
    assert caught.value.status is None and caught.value.provider_code == "INVALID_ARGUMENT"
    assert caught.value.retryable is False
    assert "unsafe prompt" in str(caught.value)
    assert json.loads(caught.value.response_body) == failed
    assert types.GenerateVideosOperation.from_api_response(failed).error["message"] == "unsafe prompt"
    assert len(server.requests(POLL)) == 2


@pytest.mark.parametrize("start,poll,error,text", [
    ({"done": True}, None, qelvo.InvalidResponseDataError,
     "Google video prediction missing operation name"),
    ({"name": OPERATION}, {"done": True, "response": {"videos": []}},
     qelvo.InvalidResponseDataError, "Google video operation completed without any video output"),
])
def test_video_replies_without_what_they_need(server, start, poll, error, text):
    server.script(START, {"json": start})
    if poll is not None:
        server.script(POLL, {"json": poll})
    with pytest.raises(error, match=text):
        video(server).generate('{"n":1,"provider_options":{}}')
    assert len(server.requests(POLL)) == (0 if poll is None else 1)


def test_video_inline_image_that_does_not_decode_is_refused(server):
    with pytest.raises(qelvo.InvalidArgumentError, match="the base64 data does not decode"):
        video(server).generate(json.dumps({"n": 1, "provider_options": {}, "image": {
            "File": {"media_type": "image/png", "data": {"Base64": "%%%"}}}}))
    assert server.requests() == []


# A video's images given by URL go as `gcsUri`, which holds Cloud Storage paths only: a URL of
# another scheme is refused, naming the field that gave it, before anything is sent.
INLINE_FRAME = {"File": {"media_type": "image/png", "data": {"Base64": "iVBORw0KGgoA"}}}
VIDEO_IMAGE_PLACES = {
    "image": (lambda f: {"image": f}, lambda i: i["image"]),
    "frame_images[1].image": (
        lambda f: {"frame_images": [{"image": INLINE_FRAME, "frame_type": "FirstFrame"},
                                    {"image": f, "frame_type": "LastFrame"}]},
        lambda i: i["lastFrame"]),
    "input_references[0]": (lambda f: {"input_references": [f]},
                            lambda i: i["referenceImages"][0]["image"]),
}


@pytest.mark.parametrize("url", ["gs://b/a.png", "https://x/a.png", "http://x/a.png",
                                 "s3://b/a.png", "gs:/b/a.png"])
@pytest.mark.parametrize("place", VIDEO_IMAGE_PLACES)
def test_video_images_by_url_come_from_cloud_storage_only(server, place, url):
    given, sent = VIDEO_IMAGE_PLACES[place]
    opts = {"n": 1, "provider_options": {}, **given({"Url": {"url": url, "media_type": "image/png"}})}
    if not url.startswith("gs://"):
        with pytest.raises(qelvo.UnsupportedFunctionalityError) as refused:
            video(server).generate(json.dumps(opts))
        assert str(refused.value) == (
            f"unsupported functionality: Veo cannot take the image at `{place}`: Veo reads "
            f"images by URL from Cloud Storage (gs://) only, not \"{url}\"")
        assert server.requests() == []
        return
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": done_reply("https://v/1.mp4")})
    video(server).generate(json.dumps(opts))
    (start,) = server.requests(START)
    image = sent(body_of(start)["instances"][0])
    assert image == {"gcsUri": url, "mimeType": "image/png"}
    assert types.Image.model_validate(genai_models._Image_from_vertex(image)).gcs_uri == url


def test_video_total_timeout_bounds_the_polling(server):
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": {"name": OPERATION, "done": False}})
    started = time.monotonic()
    with pytest.raises(qelvo.APITimeoutError, match="total timeout after 600ms"):
        video(server).generate('{"n":1,"provider_options":{},"timeout":{"total_ms":600}}')
    assert time.monotonic() - started < 5.0
    assert 1 <= len(server.requests(POLL)) <= 5


def test_video_ctrl_c_ends_the_wait(server):
    server.script(START, {"json": {"name": OPERATION}})
    server.script(POLL, {"json": {"name": OPERATION, "done": False}})
    model = video(server)
    timer = threading.Timer(0.6, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            model.generate('{"n":1,"provider_options":{}}')
    finally:
        timer.cancel()
    assert time.monotonic() - started < 5
    polls = len(server.requests(POLL))
    time.sleep(0.5)
    assert len(server.requests(POLL)) == polls  # nothing goes on polling behind the caller
    # The instance serves the next call.
    server.script(POLL, {"json": done_reply("https://v/2.mp4")})
    assert "https://v/2.mp4" in model.generate('{"n":1,"provider_options":{}}')


def test_constructors_take_their_base_urls(server):
    for path in (f"{BASE}/models/m:embedContent", f"{BASE}//models/m:embedContent"):
        server.script(path, {"json": {"embedding": {"values": [1]}}})
    qelvo.google_embedding("k", "m", server.url + BASE + "/").embed('["a"]')
    qelvo.google_embedding(api_key="k", model_id="m", base_url=server.url + BASE + "//").embed(
        '["a"]')
    assert [r["path"] for r in server.requests()] == [
        f"{BASE}/models/m:embedContent", f"{BASE}//models/m:embedContent"]
    with pytest.raises(TypeError):
        qelvo.google_video("k")
    with pytest.raises(TypeError):
        qelvo.google_image("k", "m", base_url=3)
