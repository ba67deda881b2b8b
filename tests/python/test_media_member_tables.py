"""The provider member of every media call, tested from the table it declares.

tests/cpp/tools/media_member_tables.cpp prints each media call's declared member (its keys, their
types, closed sets and nested records). From it this file makes, for every (provider, call) of
CALLS, the cases that tell a declared member from one read by hand, each against the provider's
mock: a key the table does not declare is warned by its path and not sent; a member that is not an
object is refused naming its path; each declared key given a value of another type (or outside its
set, or an element of the wrong kind) is refused naming its path, before anything is sent. A nested
record gets the same cases one level down. A call of CALLS that declares no table fails all of
its cases."""

import base64
import json
import pathlib
import subprocess
import sys
import typing
from typing import Callable, NamedTuple

import pytest
from openai.types.audio.transcription_create_params import TranscriptionCreateParamsNonStreaming
from openai.types.file_create_params import FileCreateParams
from openai.types.image_edit_params import ImageEditParamsNonStreaming
from openai.types.image_generate_params import ImageGenerateParamsNonStreaming
from openai.types.realtime.realtime_transcription_session_create_request_param import (
    RealtimeTranscriptionSessionCreateRequestParam)
from tavily import TavilyClient

import qelvo
from mocks.ws_mock import WsMock
from surface import cpp_tool

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from cohere_mock import CohereMock  # noqa: E402
from google_mock import GoogleMock  # noqa: E402
from openai_media_mock import OpenAIMediaMock  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402
from tavily_mock import TavilyMock  # noqa: E402

openai_mock = mock_fixture(OpenAIMediaMock, name="openai_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")
tavily_mock = mock_fixture(TavilyMock, name="tavily_mock")
google_mock = mock_fixture(GoogleMock, name="google_mock")
ws_mock = mock_fixture(WsMock, name="ws_mock")


def declared_tables():
    out = subprocess.run([str(cpp_tool("media_member_tables"))], check=True, capture_output=True,
                         timeout=30).stdout
    return {(t["provider"], t["call"]): t for t in json.loads(out)}


TABLES = declared_tables()


@pytest.fixture
def servers(openai_mock, cohere_mock, tavily_mock, google_mock, ws_mock):
    found = {"openai": openai_mock, "cohere": cohere_mock, "tavily": tavily_mock,
             "google": google_mock, "ws": ws_mock}
    for name, server in found.items():
        if name != "ws":
            server.reset()
    return found


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


PNG = {"File": {"media_type": "image/png", "data": {"Base64": b64(b"\x89PNG\r\n")}}}
GOOGLE = "/v1beta"


class Outcome(NamedTuple):
    result: dict | None              # the result's JSON, or None when the call raised
    error: Exception | None
    sent: list                       # the text of every request it sent


def outcome(attempt: Callable[[], dict], sent: Callable[[], list]) -> Outcome:
    try:
        result = attempt()
    except qelvo.QelvoError as error:
        return Outcome(None, error, sent())
    return Outcome(result, None, sent())


# Each call: (servers, provider_options) -> Outcome.
def http_call(mock: str, path: str, send: Callable[[str, dict], str]):
    def run(servers, provider_options):
        server = servers[mock]
        return outcome(lambda: json.loads(send(server.base_url, provider_options)),
                       lambda: [r["body"] for r in server.requests(path)])
    return run


def google_call(path: str, replies: dict, send: Callable[[str, dict], str]):
    def run(servers, provider_options):
        server = servers["google"]
        for scripted, reply in replies.items():
            server.script(GOOGLE + scripted, {"json": reply})
        return outcome(lambda: json.loads(send(server.url + GOOGLE, provider_options)),
                       lambda: [r["body"] for r in server.requests(GOOGLE + path)])
    return run


_sessions = [0]


def session_call():
    def run(servers, provider_options):
        mock = servers["ws"]
        _sessions[0] += 1
        prefix = f"/members{_sessions[0]}"
        mock.script(prefix + "/realtime", {"steps": [{"wait_count": 1}, {"json": {
            "type": "conversation.item.input_audio_transcription.completed", "event_id": "e",
            "item_id": "i", "content_index": 0, "transcript": "",
            "usage": {"type": "duration", "seconds": 1}}}]})
        model = qelvo.openai_transcription(
            "k", "gpt-realtime-whisper", base_url=mock.ws_base.replace("ws://", "http://") + prefix)

        def attempt():
            session = qelvo.start_transcription_session(
                model, json.dumps({"provider_options": provider_options}))
            session.input_done()
            first = json.loads(session.next_part(10000))
            while session.next_part(10000) is not None:
                pass
            return {"warnings": first["StreamStart"]["warnings"]}

        return outcome(attempt, lambda: [m["data"] for c in mock.connections(prefix + "/realtime")
                                         for m in c["messages"]])
    return run


VEO = "veo-3.0-generate-001"
OPERATION = f"models/{VEO}/operations/op-1"

# Every media call that reads a member of provider_options: each must declare its table.
CALLS = {
    ("openai", "embedding"): http_call(
        "openai", "/v1/embeddings", lambda url, po: qelvo.openai_embedding(
            "k", "text-embedding-3-small", url).embed('["a"]', json.dumps(
                {"values": [], "provider_options": po}))),
    ("openai", "image"): http_call(
        "openai", "/v1/images/generations", lambda url, po: qelvo.openai_image(
            "k", "gpt-image-1", url).generate(json.dumps(
                {"prompt": "p", "n": 1, "provider_options": po}))),
    ("openai", "image_edit"): http_call(
        "openai", "/v1/images/edits", lambda url, po: qelvo.openai_image(
            "k", "gpt-image-1", url).generate(json.dumps(
                {"prompt": "p", "n": 1, "files": [PNG], "provider_options": po}))),
    ("openai", "speech"): http_call(
        "openai", "/v1/audio/speech", lambda url, po: qelvo.openai_speech(
            "k", "gpt-4o-mini-tts", url).generate(json.dumps(
                {"text": "hi", "provider_options": po}))),
    ("openai", "transcription"): http_call(
        "openai", "/v1/audio/transcriptions", lambda url, po: qelvo.openai_transcription(
            "k", "whisper-1", url).generate(b64(b"RIFF"), "audio/wav", json.dumps(
                {"audio": {"Base64": ""}, "media_type": "x", "provider_options": po}))),
    ("openai", "transcription_session"): session_call(),
    ("openai", "upload"): http_call(
        "openai", "/v1/files", lambda url, po: qelvo.openai_files("k", url).upload_file(
            b64(b"hi"), "text/plain", json.dumps(
                {"data": {"Text": {"text": ""}}, "media_type": "x", "provider_options": po}))),
    ("cohere", "embedding"): http_call(
        "cohere", "/v2/embed", lambda url, po: qelvo.cohere_embedding(
            "k", "embed-v4.0", url).embed('["a"]', json.dumps(
                {"values": [], "provider_options": po}))),
    ("cohere", "rerank"): http_call(
        "cohere", "/v2/rerank", lambda url, po: qelvo.cohere_reranking(
            "k", "rerank-v3.5", url).rerank("q", '{"Text":{"values":["a","b"]}}', json.dumps(
                {"documents": {"Text": {"values": []}}, "query": "q", "provider_options": po}))),
    ("tavily", "search"): http_call(
        "tavily", "/search", lambda url, po: qelvo.tavily_search("k", url).search(
            "q", json.dumps({"query": "q", "provider_options": po}))),
    ("google", "embedding"): google_call(
        "/models/gemini-embedding-001:embedContent",
        {"/models/gemini-embedding-001:embedContent": {"embedding": {"values": [1, 2]}}},
        lambda url, po: qelvo.google_embedding("k", "gemini-embedding-001", url).embed(
            '["a"]', json.dumps({"values": [], "provider_options": po}))),
    ("google", "imagen"): google_call(
        "/models/imagen-4.0-generate-001:predict",
        {"/models/imagen-4.0-generate-001:predict": {"predictions": []}},
        lambda url, po: qelvo.google_image("k", "imagen-4.0-generate-001", url).generate(
            json.dumps({"prompt": "p", "n": 1, "provider_options": po}))),
    ("google", "gemini_image"): google_call(
        "/models/gemini-2.5-flash-image:generateContent",
        {"/models/gemini-2.5-flash-image:generateContent": {"candidates": []}},
        lambda url, po: qelvo.google_image("k", "gemini-2.5-flash-image", url).generate(
            json.dumps({"prompt": "p", "n": 1, "provider_options": po}))),
    ("google", "video"): google_call(
        f"/models/{VEO}:predictLongRunning",
        {f"/models/{VEO}:predictLongRunning": {"name": OPERATION},
         f"/{OPERATION}": {"name": OPERATION, "done": True, "response": {"generateVideoResponse": {
             "generatedSamples": [{"video": {"uri": "https://v/1.mp4"}}]}}}},
        lambda url, po: qelvo.google_video("k", VEO, url).generate(
            json.dumps({"prompt": "p", "n": 1, "provider_options": po}))),
}

UNKNOWN = "zzUndeclared"
OUTSIDE = "zz-outside-the-set"

# A value of another type than the key's, for each declared type.
WRONG = {"integer": "7", "count": -1, "number": "7", "string": 7, "boolean": 1, "object": "x",
         "array": "x", "one_of": 7, "record": "x", "records": "x", "string_list": "x"}


class Case(NamedTuple):
    call: tuple
    kind: str
    given: object           # the member's value
    path: str | None        # the refused path; None: the call goes out with a warning
    warned: str | None = None


def nest(keys: list, value):
    """The member holding `value` under the key path `keys`."""
    for key in reversed(keys):
        value = {key: value}
    return value


def record_cases(call, member, keys, table):
    """The cases of one record (the member, or a record nested in it at `keys`)."""
    here = ".".join([f"provider_options.{member}", *keys])
    yield Case(call, "unknown", nest(keys, {UNKNOWN: 1}), None, f"{here}.{UNKNOWN}")
    for key in table:
        name, kind = key["key"], key["type"]
        path = f"{here}.{name}"
        if kind in WRONG:
            yield Case(call, "wrong-type", nest([*keys, name], WRONG[kind]), path)
        if kind == "one_of":
            yield Case(call, "outside-set", nest([*keys, name], OUTSIDE), path)
        if kind == "string_list":
            yield Case(call, "element-type", nest([*keys, name], [7]), f"{path}[0]")
            if "values" in key:
                yield Case(call, "element-outside-set", nest([*keys, name], [OUTSIDE]),
                           f"{path}[0]")
        if kind == "records":
            yield Case(call, "element-type", nest([*keys, name], ["x"]), f"{path}[0]")
        if kind == "record":
            yield from record_cases(call, member, [*keys, name], key["keys"])


def cases():
    for call in CALLS:
        table = TABLES.get(call)
        member = table["member"] if table else call[0]
        # Not an object: refused with all it held, whatever the table says.
        yield Case(call, "not-object", 5, f"provider_options.{member}")
        yield Case(call, "not-object", "x", f"provider_options.{member}")
        yield from record_cases(call, member, [], table["keys"] if table else [])


CASES = list(cases())


def case_id(case):
    where = (case.warned if case.path is None else case.path).removeprefix("provider_options.")
    return f"{case.call[0]}/{case.call[1]}:{case.kind}:{where}"


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_a_declared_member_warns_what_it_does_not_declare_and_refuses_wrong_types(servers, case):
    assert case.call in TABLES, f"{case.call} declares no member table"
    member = TABLES[case.call]["member"]
    got = CALLS[case.call](servers, {member: case.given})
    if case.path is None:
        assert got.error is None, got.error
        features = [w["Unsupported"]["feature"] for w in got.result["warnings"]
                    if "Unsupported" in w]
        assert case.warned in features, got.result["warnings"]
        assert got.sent and not any(UNKNOWN in text for text in got.sent)
    else:
        assert isinstance(got.error, qelvo.InvalidArgumentError), got
        assert f"for `{case.path}`: " in str(got.error)
        assert got.sent == []


# ---------------------------------------------------------------- closed sets

def literal_values(hint) -> set:
    """The strings of every Literal inside a type hint (through Optional, Required, List, ...)."""
    if typing.get_origin(hint) is typing.Literal:
        return {v for v in typing.get_args(hint) if isinstance(v, str)}
    return set().union(*(literal_values(a) for a in typing.get_args(hint)), set())


def sdk_hint(params, field):
    return typing.get_type_hints(params)[field]


# (call, key, the SDK's type of the endpoint that takes it, its field there)
SDK_SETS = [
    *[(("openai", call), key, params, field)
      for call, params in [("image", ImageGenerateParamsNonStreaming),
                           ("image_edit", ImageEditParamsNonStreaming)]
      for key, field in [("quality", "quality"), ("background", "background"),
                         ("moderation", "moderation"), ("outputFormat", "output_format")]],
    (("openai", "image"), "style", ImageGenerateParamsNonStreaming, "style"),
    (("openai", "image_edit"), "style", ImageGenerateParamsNonStreaming, "style"),
    (("openai", "image"), "inputFidelity", ImageEditParamsNonStreaming, "input_fidelity"),
    (("openai", "image_edit"), "inputFidelity", ImageEditParamsNonStreaming, "input_fidelity"),
    (("openai", "transcription"), "include", TranscriptionCreateParamsNonStreaming, "include"),
    (("openai", "transcription"), "timestampGranularities", TranscriptionCreateParamsNonStreaming,
     "timestamp_granularities"),
    (("openai", "transcription_session"), "include",
     RealtimeTranscriptionSessionCreateRequestParam, "include"),
    (("openai", "upload"), "purpose", FileCreateParams, "purpose"),
    (("tavily", "search"), "search_depth", TavilyClient.search, "search_depth"),
]


@pytest.mark.parametrize("call, key, params, field", SDK_SETS,
                         ids=[f"{c[0][0]}/{c[0][1]}:{c[1]}" for c in SDK_SETS])
def test_a_closed_set_is_the_one_the_sdk_types(call, key, params, field):
    (declared,) = [k for k in TABLES[call]["keys"] if k["key"] == key]
    assert set(declared["values"]) == literal_values(sdk_hint(params, field))
