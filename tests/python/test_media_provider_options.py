"""Every media call of the providers outside Google, against their mocks: each key of the
provider's own member of `provider_options` and each listed option is sent in the provider's
form (checked against the provider SDK's request types, or the SDK driven against the same
mock), refused before anything is sent when its value has the wrong type, or warned by name in
the result's warnings. None is dropped in silence."""

import base64
import json
import pathlib
import re
import sys
import typing
from typing import Callable, NamedTuple

import cohere
import openai
import pytest
from openai.types import EmbeddingCreateParams
from openai.types.image_generate_params import ImageGenerateParamsNonStreaming
from openai.types.audio import SpeechCreateParams
from openai.types.audio.transcription_create_params import TranscriptionCreateParamsNonStreaming
from openai.types.image_edit_params import ImageEditParamsNonStreaming
from pydantic import TypeAdapter
from tavily import TavilyClient

import qelvo
from recorded import body_of, header

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from cohere_mock import CohereMock  # noqa: E402
from openai_media_mock import OpenAIMediaMock  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402
from tavily_mock import TavilyMock  # noqa: E402

openai_mock = mock_fixture(OpenAIMediaMock, name="openai_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
tavily_mock = mock_fixture(TavilyMock, name="tavily_mock")


@pytest.fixture
def mocks(openai_mock, cohere_mock, tavily_mock):
    servers = {"openai": openai_mock, "cohere": cohere_mock, "tavily": tavily_mock}
    for server in servers.values():
        server.reset()
    return servers


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


PNG = {"File": {"media_type": "image/png", "data": {"Base64": b64(b"\x89PNG\r\n")}}}


class Call(NamedTuple):
    mock: str
    path: str
    run: Callable[[str, dict], str]  # (base URL, options) -> the result's JSON text


CALLS = {
    "embedding/openai": Call("openai", "/v1/embeddings", lambda url, opts: qelvo.openai_embedding(
        "k", "text-embedding-3-small", url).embed('["a"]', json.dumps({"values": [], **opts}))),
    "embedding/cohere": Call("cohere", "/v2/embed", lambda url, opts: qelvo.cohere_embedding(
        "k", "embed-v4.0", url).embed('["a"]', json.dumps({"values": [], **opts}))),
    "image/openai": Call("openai", "/v1/images/generations", lambda url, opts: qelvo.openai_image(
        "k", "gpt-image-1", url).generate(json.dumps({"prompt": "p", "n": 1, **opts}))),
    "image-edit/openai": Call("openai", "/v1/images/edits", lambda url, opts: qelvo.openai_image(
        "k", "gpt-image-1", url).generate(json.dumps({"prompt": "p", "n": 1, "files": [PNG],
                                                      **opts}))),
    "speech/openai": Call("openai", "/v1/audio/speech", lambda url, opts: qelvo.openai_speech(
        "k", "gpt-4o-mini-tts", url).generate(json.dumps({"text": "hi", **opts}))),
    "transcription/openai": Call(
        "openai", "/v1/audio/transcriptions", lambda url, opts: qelvo.openai_transcription(
            "k", "whisper-1", url).generate(b64(b"RIFF"), "audio/wav", json.dumps(
                {"audio": {"Base64": ""}, "media_type": "x", **opts}))),
    "rerank/cohere": Call("cohere", "/v2/rerank", lambda url, opts: qelvo.cohere_reranking(
        "k", "rerank-v3.5", url).rerank("q", '{"Text":{"values":["a","b"]}}', json.dumps(
            {"documents": {"Text": {"values": []}}, "query": "q", **opts}))),
    "search/tavily": Call("tavily", "/search", lambda url, opts: qelvo.tavily_search(
        "k", url).search("q", json.dumps({"query": "q", **opts}))),
    "upload/openai": Call("openai", "/v1/files", lambda url, opts: qelvo.openai_files(
        "k", url).upload_file(b64(b"hi"), "text/plain", json.dumps(
            {"data": {"Text": {"text": ""}}, "media_type": "x", **opts}))),
}

# Image calls must give provider_options, even empty.
REQUIRED = {"image/openai": {"provider_options": {}}, "image-edit/openai": {"provider_options": {}}}


def call(mocks, name, opts):
    """The result of one call and the requests it sent."""
    spec = CALLS[name]
    server = mocks[spec.mock]
    out = json.loads(spec.run(server.base_url, {**REQUIRED.get(name, {}), **opts}))
    return out, server.requests(spec.path)


def unsupported(out):
    return {w["Unsupported"]["feature"]: w["Unsupported"]["details"]
            for w in out["warnings"] if "Unsupported" in w}


def form_fields(mocks, request):
    return [(p["name"], p["data"]) for p in mocks["openai"].form(request)]


def sdk_fields(params) -> set:
    return set(typing.get_type_hints(params))


# ---------------------------------------------------------------- unknown and misspelt keys

# Every key each call's table in the media page documents, each one given: none is called
# unknown (a setting the provider cannot take is warned as such, not as an unknown key).
DOCUMENTED = {
    "embedding/openai": {"provider_options": {"openai": {"dimensions": 3, "user": "u"}}},
    "embedding/cohere": {"provider_options": {"cohere": {
        "inputType": "search_document", "truncate": "END", "outputDimension": 256}}},
    "image/openai": {"size": {"width": 1024, "height": 1024}, "seed": 1,
                     "aspect_ratio": {"width": 1, "height": 1},
                     "provider_options": {"openai": {"quality": "high", "style": "vivid"}}},
    "image-edit/openai": {"mask": PNG, "provider_options": {"openai": {"inputFidelity": "high"}}},
    "speech/openai": {"voice": "alloy", "output_format": "mp3", "instructions": "i", "speed": 1.0,
                      "language": "en", "provider_options": {}},
    "transcription/openai": {"provider_options": {"openai": {
        "language": "en", "prompt": "p", "temperature": 0.1, "include": [],
        "timestampGranularities": []}}},
    "rerank/cohere": {"top_n": 1, "provider_options": {"cohere": {"maxTokensPerDoc": 10,
                                                                  "priority": 1}}},
    "search/tavily": {"max_results": 2, "include_raw_content": True, "time_range": "day",
                      "include_domains": [], "exclude_domains": [],
                      "provider_options": {"tavily": {"search_depth": "basic"}}},
    "upload/openai": {"filename": "a.txt",
                      "provider_options": {"openai": {"purpose": "assistants",
                                                      "expiresAfter": 3600}}},
}
HEADERS = {name for name in CALLS if name != "upload/openai"}  # uploads take no headers


@pytest.mark.parametrize("name", DOCUMENTED)
def test_the_documented_keys_of_each_call_are_known(mocks, name):
    opts = DOCUMENTED[name]
    if name in HEADERS:
        opts = {**opts, "headers": {"X-Call": "1"}}
    out, requests = call(mocks, name, opts)
    assert [d for d in unsupported(out).values()
            if (d or "").startswith(("unknown option", "unknown provider"))] == []
    if name in HEADERS:
        assert header(requests[0], "X-Call") == "1"

# (call, provider member, the key's path, the key the hint names; None: no hint)
WARNED = [
    ("embedding/openai", {"openai": {"dimension": 77}}, "provider_options.openai.dimension",
     "dimensions"),
    ("embedding/openai", {"openai": {"colour": "red"}}, "provider_options.openai.colour", None),
    ("embedding/cohere", {"cohere": {"inputTyp": "search_document"}},
     "provider_options.cohere.inputTyp", "inputType"),
    ("image/openai", {"openai": {"qualty": "high"}}, "provider_options.openai.qualty", "quality"),
    ("image-edit/openai", {"openai": {"backgrund": "opaque"}},
     "provider_options.openai.backgrund", "background"),
    ("speech/openai", {"openai": {"vioce": "nova"}}, "provider_options.openai.vioce", None),
    ("transcription/openai", {"openai": {"langauge": "de"}}, "provider_options.openai.langauge",
     "language"),
    ("rerank/cohere", {"cohere": {"maxTokensPerDocs": 5}},
     "provider_options.cohere.maxTokensPerDocs", "maxTokensPerDoc"),
    ("search/tavily", {"tavily": {"search_dept": "advanced"}},
     "provider_options.tavily.search_dept", "search_depth"),
    ("upload/openai", {"openai": {"purpse": "batch"}}, "provider_options.openai.purpse",
     "purpose"),
]


@pytest.mark.parametrize("name, member, path, hint", WARNED, ids=[f"{c[0]}:{c[2]}" for c in WARNED])
def test_a_key_the_provider_does_not_read_is_warned_by_its_path(mocks, name, member, path, hint):
    # A member of another provider is that provider's, and is not warned here.
    out, requests = call(mocks, name, {"provider_options": {**member, "mistral": {"x": 1}}})
    assert len(requests) == 1  # the call still goes out
    warned = unsupported(out)
    assert path in warned, out["warnings"]
    assert f"`{path}`" in warned[path]
    if hint is None:
        assert "did you mean" not in warned[path]
    else:
        assert warned[path].endswith(f"{hint}`?")
    assert not any("mistral" in feature for feature in warned)
    key = path.rsplit(".", 1)[1]
    assert key not in requests[0]["body"]


# ---------------------------------------------------------------- values of the wrong type

# (call, options, the refused key's path, what was given)
REFUSED = [
    ("embedding/openai", {"provider_options": {"openai": {"dimensions": "77"}}},
     "provider_options.openai.dimensions", 'string "77"'),
    ("embedding/openai", {"provider_options": {"openai": {"user": 5}}},
     "provider_options.openai.user", "integer"),
    ("embedding/cohere", {"provider_options": {"cohere": {"outputDimension": 256.0}}},
     "provider_options.cohere.outputDimension", "256"),
    ("embedding/cohere", {"provider_options": {"cohere": {"inputType": ["search_query"]}}},
     "provider_options.cohere.inputType", ": array, "),
    ("image/openai", {"provider_options": {"openai": {"outputCompression": "80"}}},
     "provider_options.openai.outputCompression", 'string "80"'),
    ("image-edit/openai", {"provider_options": {"openai": {"quality": 1}}},
     "provider_options.openai.quality", "integer"),
    ("transcription/openai", {"provider_options": {"openai": {"language": ["de"]}}},
     "provider_options.openai.language", ": array, "),
    ("transcription/openai", {"provider_options": {"openai": {"include": ["logprobs", 5]}}},
     "provider_options.openai.include[1]", "integer `5`"),
    ("transcription/openai", {"provider_options": {"openai": {"temperature": "0.2"}}},
     "provider_options.openai.temperature", "string"),
    ("rerank/cohere", {"provider_options": {"cohere": {"priority": "1"}}},
     "provider_options.cohere.priority", "string"),
    ("search/tavily", {"provider_options": {"tavily": {"search_depth": 2}}},
     "provider_options.tavily.search_depth", "integer"),
    ("upload/openai", {"provider_options": {"openai": {"expiresAfter": 1.5}}},
     "provider_options.openai.expiresAfter", "1.5"),
]


@pytest.mark.parametrize("name, opts, path, given", REFUSED,
                         ids=[f"{c[0]}:{c[2]}" for c in REFUSED])
def test_a_value_of_the_wrong_type_is_refused_before_anything_is_sent(mocks, name, opts, path,
                                                                      given):
    with pytest.raises(qelvo.InvalidArgumentError) as caught:
        call(mocks, name, opts)
    text = str(caught.value)
    assert f"invalid type for `{path}`: " in text
    assert given in text and "expected " in text
    spec = CALLS[name]
    assert mocks[spec.mock].requests(spec.path) == []


# ---------------------------------------------------------------- what is sent, per call


def test_openai_embedding_sends_its_keys_as_the_sdk_names_them(mocks):
    out, (request,) = call(mocks, "embedding/openai",
                           {"provider_options": {"openai": {"dimensions": 2, "user": "u-1"}}})
    body = body_of(request)
    assert {"dimensions": 2, "user": "u-1"}.items() <= body.items()
    assert set(body) <= sdk_fields(EmbeddingCreateParams)
    TypeAdapter(EmbeddingCreateParams).validate_python(body)
    assert out["warnings"] == []


def test_openai_image_generation_sends_its_keys_and_warns_an_edit_only_one(mocks):
    openai = {"quality": "high", "background": "opaque", "moderation": "low",
              "outputFormat": "webp", "outputCompression": 80, "user": "u", "style": "vivid",
              "inputFidelity": "high"}
    out, (request,) = call(mocks, "image/openai", {"provider_options": {"openai": openai}})
    body = body_of(request)
    assert {"quality": "high", "background": "opaque", "moderation": "low",
            "output_format": "webp", "output_compression": 80, "user": "u",
            "style": "vivid"}.items() <= body.items()
    assert set(body) <= sdk_fields(ImageGenerateParamsNonStreaming)
    TypeAdapter(ImageGenerateParamsNonStreaming).validate_python(body)
    # The generations endpoint has no input fidelity.
    assert "input_fidelity" not in body
    assert list(unsupported(out)) == ["provider_options.openai.inputFidelity"]
    assert "OpenAI" in unsupported(out)["provider_options.openai.inputFidelity"]


def test_openai_image_edit_sends_moderation_and_warns_style(mocks):
    openai = {"quality": "high", "background": "transparent", "moderation": "low",
              "outputFormat": "png", "outputCompression": 70, "inputFidelity": "high",
              "user": "u", "style": "vivid"}
    out, (request,) = call(mocks, "image-edit/openai", {"provider_options": {"openai": openai}})
    fields = dict(form_fields(mocks, request))
    assert {"quality": b"high", "background": b"transparent", "moderation": b"low",
            "output_format": b"png", "output_compression": b"70", "input_fidelity": b"high",
            "user": b"u"}.items() <= fields.items()
    assert set(fields) <= sdk_fields(ImageEditParamsNonStreaming)
    # The edits endpoint has no style: warned, naming the provider.
    assert "style" not in fields
    assert list(unsupported(out)) == ["provider_options.openai.style"]
    assert "OpenAI" in unsupported(out)["provider_options.openai.style"]


def test_openai_image_generation_warns_a_mask_without_files(mocks):
    out, (request,) = call(mocks, "image/openai", {"mask": PNG})
    assert "mask" not in request["body"]
    assert list(unsupported(out)) == ["mask"]


def test_openai_speech_reads_no_provider_key_and_warns_each(mocks):
    out, (request,) = call(mocks, "speech/openai", {
        "voice": "nova", "speed": 1.5, "instructions": "calm", "output_format": "wav",
        "provider_options": {"openai": {"voice": "echo", "stream_format": "sse"}}})
    body = body_of(request)
    assert body["voice"] == "nova" and "stream_format" not in body
    assert set(body) <= sdk_fields(SpeechCreateParams)
    TypeAdapter(SpeechCreateParams).validate_python(body)
    assert sorted(unsupported(out)) == ["provider_options.openai.stream_format",
                                        "provider_options.openai.voice"]


def test_openai_transcription_sends_its_keys_and_headers(mocks):
    openai = {"language": "de", "prompt": "names: Ada", "temperature": 0.2,
              "include": ["logprobs"], "timestampGranularities": ["word", "segment"]}
    out, (request,) = call(mocks, "transcription/openai", {
        "headers": {"X-Call": "1"}, "provider_options": {"openai": openai}})
    assert header(request, "X-Call") == "1"
    fields = form_fields(mocks, request)
    assert [f for f in fields if f[0] != "file"][2:] == [
        ("include[]", b"logprobs"), ("language", b"de"), ("prompt", b"names: Ada"),
        ("temperature", b"0.2"), ("timestamp_granularities[]", b"word"),
        ("timestamp_granularities[]", b"segment")]
    assert {name.removesuffix("[]") for name, _ in fields} <= sdk_fields(
        TranscriptionCreateParamsNonStreaming)
    assert out["text"] == "hello" and out["warnings"] == []


def test_cohere_embedding_sends_what_the_sdk_sends(mocks):
    server = mocks["cohere"]
    out, (request,) = call(mocks, "embedding/cohere", {"provider_options": {"cohere": {
        "inputType": "search_document", "truncate": "END", "outputDimension": 256}}})
    cohere.ClientV2(api_key="k", base_url=server.url).embed(
        model="embed-v4.0", texts=["a"], input_type="search_document", embedding_types=["float"],
        truncate="END", output_dimension=256)
    (ours, theirs) = server.requests("/v2/embed")
    assert body_of(ours) == body_of(theirs)
    assert out["warnings"] == []


def test_cohere_rerank_sends_what_the_sdk_sends_and_its_headers(mocks):
    server = mocks["cohere"]
    out, (request,) = call(mocks, "rerank/cohere", {
        "top_n": 1, "headers": {"X-Call": "1"},
        "provider_options": {"cohere": {"maxTokensPerDoc": 512, "priority": 2}}})
    cohere.ClientV2(api_key="k", base_url=server.url).rerank(
        model="rerank-v3.5", query="q", documents=["a", "b"], top_n=1, max_tokens_per_doc=512,
        priority=2)
    (ours, theirs) = server.requests("/v2/rerank")
    assert body_of(ours) == body_of(theirs)
    assert header(ours, "X-Call") == "1"
    assert out["warnings"] == []


def test_tavily_sends_time_range_and_search_depth_as_the_client_does(mocks):
    server = mocks["tavily"]
    out, (request,) = call(mocks, "search/tavily", {
        "time_range": "month", "provider_options": {"tavily": {"search_depth": "advanced"}}})
    TavilyClient("k", api_base_url=server.url).search(
        "q", include_answer=False, time_range="month", search_depth="advanced")
    (ours, theirs) = server.requests("/search")
    sent, client = body_of(ours), body_of(theirs)
    assert {"time_range": "month", "search_depth": "advanced"}.items() <= sent.items()
    assert all(client[key] == value for key, value in sent.items())
    assert out["warnings"] == []


def test_openai_upload_sends_its_keys_as_the_sdk_does(mocks):
    out, (request,) = call(mocks, "upload/openai", {
        "provider_options": {"openai": {"purpose": "batch", "expiresAfter": 3600}}})
    # The expiration policy is an object of the endpoint's, whose fields a form sends one by one.
    openai.OpenAI(api_key="k", base_url=mocks["openai"].base_url).files.create(
        file=("blob", b"hi", "text/plain"), purpose="batch",
        expires_after={"anchor": "created_at", "seconds": 3600})
    (_, theirs) = mocks["openai"].requests("/v1/files")
    assert form_fields(mocks, request)[:3] == form_fields(mocks, theirs)[:3] == [
        ("purpose", b"batch"), ("expires_after[anchor]", b"created_at"),
        ("expires_after[seconds]", b"3600")]
    assert out["warnings"] == []


def test_a_null_value_is_no_value(mocks):
    # null stands for an absent key, as in every other record: neither refused nor warned.
    out, (request,) = call(mocks, "embedding/openai",
                           {"provider_options": {"openai": {"dimensions": None}}})
    assert "dimensions" not in body_of(request) and out["warnings"] == []
    assert re.search(r'"encoding_format":"float"', request["body"])
