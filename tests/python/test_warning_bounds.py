"""However much a caller's input holds, what it costs in warnings is bounded: a key far longer than
every key of its record gets no hint (and the call goes on), and a list shows the first warnings
of each kind and one more that counts the rest, the same in a result, in a stream's StreamStart
and in the log lines. Another API's name for one of our keys is answered with our key. Through
the module against the local mocks."""

import base64
import json
import os
import pathlib
import subprocess
import sys

import pytest

import qelvo
from mocks.cohere_mock import CohereMock
from mocks.openai_media_mock import OpenAIMediaMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
media_mock = mock_fixture(OpenAIMediaMock, name="media_mock")
cohere_mock = mock_fixture(CohereMock, name="cohere_mock")

LISTED = 10  # the warnings of one kind a list shows
TOOL = {"type": "function", "name": "lookup", "input_schema": {"type": "object"}}


@pytest.fixture
def chat(openai_mock):
    openai_mock.reset()
    return qelvo.openai("sk", "gpt-4o", openai_mock.base_url)


def unsupported(warnings):
    return [w["Unsupported"] for w in warnings if "Unsupported" in w]


def counting(kind, count):
    return {"feature": kind, "details": f"{count} more {kind} not listed (only the first {LISTED} are)"}


def start_warnings(model, prompt, opts):
    parts = [json.loads(p) for p in model.stream_text(prompt, json.dumps(opts))]
    return parts[0]["StreamStart"]["warnings"]


def keys(n, prefix="zq"):
    return [f"{prefix}{i}" for i in range(n)]


def parts_with(names):
    return json.dumps([{"role": "user", "content": [dict({"type": "text", "text": "hi"}, **dict.fromkeys(names, 1))]}])


# Where the unknown keys are: the prompt, the options, and the paths and kind warned about.
# `top_k`, which the chat completions API has no place for, is warned about beside them.
MANY = [
    ("options", '"hi"', dict.fromkeys(keys(25), 1), keys(25), "unknown options"),
    ("provider member", '"hi"', {"provider_options": {"openai": dict.fromkeys(keys(25), 1)}},
     [f"provider_options.openai.{k}" for k in keys(25)], "unknown options"),
    ("provider ids", '"hi"', {"provider_options": dict.fromkeys(keys(25), {})},
     [f"provider_options.{k}" for k in keys(25)], "unknown providers"),
    ("prompt part", parts_with(keys(25)), {}, [f"prompt[0].content[0].{k}" for k in keys(25)],
     "unknown options"),
    # Three readers' warnings put together are bounded as one list, their counts added up.
    ("across records", parts_with(keys(7, "p")),
     dict(dict.fromkeys(keys(7, "o"), 1), provider_options={"openai": dict.fromkeys(keys(7, "m"), 1)}),
     keys(7, "o") + [f"prompt[0].content[0].{k}" for k in keys(7, "p")]
     + [f"provider_options.openai.{k}" for k in keys(7, "m")], "unknown options"),
]


@pytest.mark.parametrize("prompt,opts,paths,kind", [c[1:] for c in MANY], ids=[c[0] for c in MANY])
def test_many_unknown_keys_list_the_first_of_their_kind_and_count_the_rest(chat, prompt, opts, paths, kind):
    opts = dict(opts, top_k=5)
    result = json.loads(chat.generate_text(prompt, json.dumps(opts)))
    assert result["text"]
    for warnings in (result["warnings"], start_warnings(chat, prompt, opts)):
        found = unsupported(warnings)
        assert [w["feature"] for w in found if w["feature"] != "topK"] == paths[:LISTED] + [kind]
        assert counting(kind, len(paths) - LISTED) in found
        # Another kind of warning is never hidden behind them.
        assert [w["feature"] for w in found].count("topK") == 1, found


def test_a_media_call_bounds_its_list_the_same(media_mock):
    media_mock.reset()
    embedding = qelvo.openai_embedding("k", "text-embedding-3-small", media_mock.base_url)
    out = json.loads(embedding.embed('["a"]', json.dumps(
        {"values": [], **dict.fromkeys(keys(12), 1), "provider_options": dict.fromkeys(keys(13, "p"), {})})))
    found = unsupported(out["warnings"])
    assert [w["feature"] for w in found] == (keys(LISTED) + ["unknown options"]
                                             + [f"provider_options.{k}" for k in keys(LISTED, "p")]
                                             + ["unknown providers"])
    assert counting("unknown options", 2) in found and counting("unknown providers", 3) in found


# A key far longer than every key of its record, though it starts with one: no hint, one warning
# naming it, and the call made.
LONG = "x" * 100_000
LONG_KEYS = [
    ("option", '"hi"', {"temperature_" + LONG: 1}, "temperature_" + LONG,
     "unknown option `temperature_{}`".format(LONG)),
    ("provider member", '"hi"', {"provider_options": {"openai": {"store_" + LONG: 1}}},
     "provider_options.openai.store_" + LONG, "unknown option `provider_options.openai.store_{}`".format(LONG)),
    ("provider id", '"hi"', {"provider_options": {"openai_" + LONG: {}}}, "provider_options.openai_" + LONG,
     "unknown provider `openai_{}` in `provider_options`".format(LONG)),
    ("prompt part", parts_with(["text_" + LONG]), {}, "prompt[0].content[0].text_" + LONG,
     "unknown option `prompt[0].content[0].text_{}`".format(LONG)),
]


@pytest.mark.parametrize("prompt,opts,path,details", [c[1:] for c in LONG_KEYS], ids=[c[0] for c in LONG_KEYS])
def test_a_key_far_longer_than_every_known_key_gets_no_hint(chat, openai_mock, prompt, opts, path, details):
    result = json.loads(chat.generate_text(prompt, json.dumps(opts)))
    assert result["text"] and len(openai_mock.requests()) == 1
    assert unsupported(result["warnings"]) == [{"feature": path, "details": details}]


# Names the providers' own APIs and SDKs use for one of our keys, answered with ours.
def speech(url, opts):
    return qelvo.openai_speech("k", "gpt-4o-mini-tts", url).generate(json.dumps({"text": "hi", **opts}))


def transcription(url, opts):
    return qelvo.openai_transcription("k", "whisper-1", url).generate(
        base64.b64encode(b"RIFF").decode(), "audio/wav", json.dumps({"audio": {"Base64": ""}, "media_type": "x", **opts}))


def image(url, opts):
    return qelvo.openai_image("k", "gpt-image-1", url).generate(
        json.dumps({"prompt": "p", "n": 1, "provider_options": {}, **opts}))


def embedding(url, opts):
    return qelvo.openai_embedding("k", "text-embedding-3-small", url).embed('["a"]', json.dumps({"values": [], **opts}))


def rerank(url, opts):
    return qelvo.cohere_reranking("k", "rerank-v3.5", url).rerank(
        "q", '{"Text":{"values":["a","b"]}}', json.dumps({"documents": {"Text": {"values": []}}, "query": "q", **opts}))


CALL = {"role": "assistant", "content": [{"type": "tool_call", "tool_call_id": "c", "tool_name": "lookup", "input": {}}]}
RESULT = {"type": "tool_result", "tool_call_id": "c", "tool_name": "lookup", "result": {"ok": 1}}
FOREIGN_NAMES = [
    # (call, prompt, options, path warned about, our key)
    ("text", None, {"p": 0.5}, "p", "top_p"),                                         # Cohere
    ("text", None, {"k": 5}, "k", "top_k"),                                           # Cohere
    ("text", None, {"preamble": "x"}, "preamble", "instructions"),                    # Cohere
    ("text", None, {"response_mime_type": "application/json"}, "response_mime_type", "response_format"),  # Gemini
    ("text", None, {"tool_config": {}}, "tool_config", "tool_choice"),                # Gemini
    ("text", None, {"function_declarations": []}, "function_declarations", "tools"),  # Gemini
    ("text", None, {"functions": []}, "functions", "tools"),                          # OpenAI
    ("text", None, {"function_call": "auto"}, "function_call", "tool_choice"),        # OpenAI
    ("text", None, {"timeout": {"first_token_ms": 5}}, "timeout.first_token_ms", "first_chunk_ms"),
    ("text", None, {"timeout": {"read": 5}}, "timeout.read", "chunk_ms"),             # httpx
    ("text", None, {"tools": [dict(TOOL, parameters={})]}, "tools[0].parameters", "input_schema"),
    ("text", [{"role": "user", "content": "hi"}, dict(CALL, content=[dict(CALL["content"][0], arguments="{}")])],
     {}, "prompt[1].content[0].arguments", "input"),                                  # OpenAI
    ("text", [{"role": "user", "content": "hi"}, dict(CALL, content=[dict(CALL["content"][0], tool_use_id="c")])],
     {}, "prompt[1].content[0].tool_use_id", "tool_call_id"),                         # Anthropic
    ("text", [{"role": "user", "content": "hi"}, CALL, {"role": "tool", "content": [dict(RESULT, content="x")]}],
     {}, "prompt[2].content[0].content", "result"),                                   # Anthropic
    ("text", [{"role": "user", "content": [{"type": "file", "data": [1], "media_type": "image/png",
                                            "mime_type": "image/png"}]}],
     {}, "prompt[0].content[0].mime_type", "media_type"),                             # Gemini
    ("text", None, {"provider_options": {"gemini": {}}}, "provider_options.gemini", "google"),
    ("text", None, {"provider_options": {"claude": {}}}, "provider_options.claude", "anthropic"),
    ("text", None, {"provider_options": {"azure_openai": {}}}, "provider_options.azure_openai", "azure"),
    ("speech", None, {"response_format": "mp3"}, "response_format", "output_format"),  # OpenAI
    ("speech", None, {"input": "x"}, "input", "text"),                                  # OpenAI
    ("speech", None, {"speaking_rate": 1}, "speaking_rate", "speed"),                   # Google
    ("transcription", None, {"file": "x"}, "file", "audio"),                            # OpenAI
    ("transcription", None, {"mime_type": "x"}, "mime_type", "media_type"),
    ("image", None, {"image": []}, "image", "files"),                                   # OpenAI's edit
    ("embedding", None, {"input": ["a"]}, "input", "values"),                           # OpenAI, Mistral
    ("embedding", None, {"texts": ["a"]}, "texts", "values"),                           # Cohere
]
MEDIA = {"speech": speech, "transcription": transcription, "image": image, "embedding": embedding}


@pytest.mark.parametrize("call,prompt,opts,path,key", FOREIGN_NAMES, ids=[f"{c[0]}:{c[3]}" for c in FOREIGN_NAMES])
def test_another_apis_name_for_a_key_is_answered_with_ours(chat, media_mock, call, prompt, opts, path, key):
    if call == "text":
        out = chat.generate_text(json.dumps(prompt) if prompt else '"hi"', json.dumps(opts))
    else:
        media_mock.reset()
        out = MEDIA[call](media_mock.base_url, opts)
    (found,) = [w for w in unsupported(json.loads(out)["warnings"]) if w["feature"] == path]
    assert found["details"].endswith(f"; did you mean `{key}`?"), found


def test_a_misspelt_registered_provider_is_pointed_to_it(chat, openai_mock):
    qelvo.register_providers(json.dumps({"providers": [
        {"name": "acme-llm", "base_url": openai_mock.base_url, "api_key": "k"}]}))
    result = json.loads(chat.generate_text('"hi"', json.dumps({"provider_options": {"acme-lm": {}}})))
    (found,) = unsupported(result["warnings"])
    assert found["details"] == "unknown provider `acme-lm` in `provider_options`; did you mean `acme-llm`?"


# What has no result to show its warnings logs them: the same bound per call, line for line, and
# the hints of the settings' own records.
SCRIPT = f"""
import json, sys
sys.path.insert(0, {str(pathlib.Path(__file__).resolve().parent / "mocks")!r})
from openai_mock import OpenAIMock
import qelvo

qelvo.init_logging("warn")
qelvo.init_proxy(json.dumps({{"http": "http://127.0.0.1:9", **{{f"zq{{i}}": 1 for i in range(12)}}}}))
qelvo.register_providers(json.dumps({{"providers": [{{"name": "acme", "base_url": "http://127.0.0.1:9/v1",
                                                   "api_key": "k", "api_base": "http://127.0.0.1:9/v1"}}]}}))
opts = json.dumps({{"top_k": 5, **{{f"zq{{i}}": 1 for i in range(25)}}}})
with OpenAIMock() as chat:
    model = qelvo.openai("sk", "gpt-4o", chat.base_url)
    model.generate_text('"hi"', opts)
    model.generate_text_as_openai('"hi"', opts)
    list(model.stream_text('"hi"', opts))
    list(model.stream_text_as_openai('"hi"', opts))
"""


@pytest.fixture(scope="module")
def logged():
    env = {k: v for k, v in os.environ.items() if k not in ("QELVO_LOG", "QELVO_LOG_LEVEL")}
    env.update(NO_COLOR="1", NO_PROXY="*", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, timeout=50)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stderr.splitlines()


@pytest.mark.parametrize("call", ["generate_text", "generate_text_as_openai", "stream_text", "stream_text_as_openai"])
def test_the_log_shows_the_list_a_result_shows(logged, call):
    lines = [line for line in logged if " qelvo_core::warnings: " in line and f" call={call} " in line]
    assert len(lines) == LISTED + 2, lines
    assert sum("unknown option `zq" in line for line in lines) == LISTED
    assert sum("15 more unknown options not listed" in line for line in lines) == 1
    assert sum("topK" in line for line in lines) == 1


def test_a_settings_log_is_bounded_and_hints_its_own_keys(logged):
    proxy = [line for line in logged if " qelvo::proxy: " in line]
    assert len(proxy) == LISTED + 1, proxy
    assert "unknown option `http`; did you mean `http_url`?" in proxy[0]
    assert "3 more unknown options not listed" in proxy[-1]
    (registry,) = [line for line in logged if " qelvo::registry: " in line]
    assert "did you mean `base_url`?" in registry
