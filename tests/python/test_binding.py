"""The Python surface of qelvo end to end, against the OpenAI-compatible mock of
mocks/openai_slow.py: module contents and signatures, the exception attributes of a real API
error, argument errors that must stop a call before anything is sent, every text method, threads,
Ctrl-C, and garbage that must never crash the interpreter."""

import inspect
import json
import os
import pathlib
import queue
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

import qelvo
from openai_slow_server import SlowServer
from mocks.scripted_server import mock_fixture
from surface import EXCEPTIONS, TEXT_METHODS

HERE = pathlib.Path(__file__).resolve().parent

# Every module function with its text signature, in the module's order.
FUNCTIONS_FIRST = {
    "init_logging": "(level)",
    "init_session_store": "()",
    "init_session_infer": "(enabled)",
    "session_calls": "(session_id)",
    "list_sessions": "()",
    "init_recording": "(dir)",
    "init_recording_ring": "(cap=None)",
    "recording_stop": "()",
    "recording_flush": "()",
    "recording_read": "()",
    "mock_replay": "(recordings_jsonl)",
    "router": "(models, config_json=None)",
    "start_transcription_session": "(model, opts_json=None)",
    "moa": "(references, aggregator, config_json=None)",
    "register_providers": "(config_json)",
    "init_proxy": "(config)",
    "openai": "(api_key, model_id, base_url=None)",
    "anthropic": "(api_key, model_id, base_url=None)",
    "deepseek": "(api_key, model_id, base_url=None)",
    "google": "(api_key, model_id, base_url=None)",
    "cohere": "(api_key, model_id, base_url=None)",
    "mistral": "(api_key, model_id, base_url=None)",
    "xai": "(api_key, model_id, base_url=None)",
    "bedrock": "(access_key_id, secret_access_key, region, model_id, base_url=None)",
    "vertex": "(access_token, project, location, model_id, base_url=None)",
    "anthropic_aws": "(api_key, region, model_id, base_url=None)",
    "azure": "(api_key, resource_name, deployment, api_version=None, base_url=None)",
    "provider": "(name, api_key, model_id, base_url=None, config_json=None)",
    "create_provider": "(name, api_key=None, base_url=None, config_json=None)",
    "get_model_specs": "(source_url=None)",
}
LATER_CLASSES = [
    "ProviderHandle",
    "EmbeddingModel",
    "SpeechModel",
    "ImageModel",
    "TranscriptionModel",
    "TranscriptionSession",
    "RerankingModel",
    "VideoModel",
    "SearchModel",
    "Files",
]
FUNCTIONS_LAST = {
    "openai_embedding": "(api_key, model_id, base_url=None)",
    "openai_speech": "(api_key, model_id, base_url=None)",
    "openai_image": "(api_key, model_id, base_url=None)",
    "openai_transcription": "(api_key, model_id, base_url=None)",
    "openai_files": "(api_key, base_url=None)",
    "cohere_embedding": "(api_key, model_id, base_url=None)",
    "cohere_reranking": "(api_key, model_id, base_url=None)",
    "google_embedding": "(api_key, model_id, base_url=None)",
    "google_image": "(api_key, model_id, base_url=None)",
    "google_video": "(api_key, model_id, base_url=None)",
    "tavily_search": "(api_key, base_url=None)",
}
ORDER = (
    EXCEPTIONS
    + ["QelvoWarning", "Model", "StreamIterator"]
    + list(FUNCTIONS_FIRST)
    + LATER_CLASSES
    + list(FUNCTIONS_LAST)
)

MODEL_METHODS = {
    "trace": "(self, /)",
    "trace_audited": "(self, /, strict=False)",
    "trace_aggregate": "(self, /, filter_json=None)",
    "trace_session_chain": "(self, /, session_id)",
    "trace_export_jsonl": "(self, /)",
    "trace_clear": "(self, /)",
}
STREAM_METHODS = {"stream_text", "stream_text_as_openai"}
NO_RETRY = '{"max_retries": 0}'


# ---------------------------------------------------------------- module surface


def test_all_lists_the_added_names_in_the_module_order():
    expected = [name for name in ORDER if hasattr(qelvo, name)]
    assert qelvo.__all__ == expected
    assert len(set(qelvo.__all__)) == len(qelvo.__all__)


def test_signatures_match_the_published_text_signatures():
    for name, text in {**FUNCTIONS_FIRST, **FUNCTIONS_LAST}.items():
        if hasattr(qelvo, name):
            assert str(inspect.signature(getattr(qelvo, name))) == text, name
    methods = {**MODEL_METHODS, **{m: "(self, /, prompt_json, opts_json=None)" for m in TEXT_METHODS}}
    for name, text in methods.items():
        if hasattr(qelvo.Model, name):
            assert str(inspect.signature(getattr(qelvo.Model, name))) == text, name
    for name in TEXT_METHODS:
        assert hasattr(qelvo.Model, name), name


@pytest.mark.parametrize("cls", ["Model", "StreamIterator", *LATER_CLASSES])
def test_classes_have_no_python_constructor(cls):
    if not hasattr(qelvo, cls):
        pytest.skip(f"{cls} is not in this build yet")
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls}$"):
        getattr(qelvo, cls)()


def test_exception_classes_and_bases():
    assert qelvo.QelvoError.__bases__ == (Exception,)
    for name in EXCEPTIONS[1:]:
        cls = getattr(qelvo, name)
        assert cls.__bases__ == (qelvo.QelvoError,)
        assert cls.__qualname__ == name and cls.__module__ == "qelvo"
    # The warning class is a UserWarning, so that warnings filters and pytest see it, and no error.
    assert qelvo.QelvoWarning.__bases__ == (UserWarning,)
    assert qelvo.QelvoWarning.__qualname__ == "QelvoWarning" and qelvo.QelvoWarning.__module__ == "qelvo"


# ---------------------------------------------------------------- fixtures


server = mock_fixture(SlowServer, name="server")


@pytest.fixture
def model_for(server):
    """model_for("delay=500") is a Model whose requests the mock answers after 500 ms."""
    if not hasattr(qelvo, "openai"):
        pytest.skip("qelvo.openai is not in this build yet")

    def make(directives=""):
        model_id = "m;" + directives if directives else "m"
        return qelvo.openai("sk-test", model_id, server.base_url)

    return make


def call(model, method, *args):
    """Runs a text method; a stream is read to its end."""
    out = getattr(model, method)(*args)
    return list(out) if method in STREAM_METHODS else out


def deltas(parts):
    """The non-empty text deltas (the first chunk of a stream carries an empty one)."""
    texts = (p["TextDelta"]["delta"] for p in map(json.loads, parts) if "TextDelta" in p)
    return [t for t in texts if t]


# ---------------------------------------------------------------- errors and their attributes

API_ERRORS = [
    # status, retry_ms, retryable
    (429, 1500, True),
    (400, None, False),
]


@pytest.mark.parametrize("status,retry_ms,retryable", API_ERRORS)
@pytest.mark.parametrize("method", TEXT_METHODS)
def test_api_error_attributes_are_the_same_from_every_method(model_for, method, status, retry_ms, retryable):
    model = model_for(f"error={status}")
    if method in STREAM_METHODS:
        it = getattr(model, method)('"hi"', NO_RETRY)
        with pytest.raises(qelvo.APICallError) as info:
            next(it)
        with pytest.raises(StopIteration):
            next(it)
    else:
        with pytest.raises(qelvo.APICallError) as info:
            getattr(model, method)('"hi"', NO_RETRY)
    e = info.value
    assert isinstance(e, qelvo.QelvoError)
    assert e.args == (str(e),) and "mock failure" in str(e)
    assert (e.status, e.retry_ms, e.retryable) == (status, retry_ms, retryable)
    assert e.provider_code == "mock_code"
    assert json.loads(e.response_body)["error"]["message"] == "mock failure"
    assert e.request_id == "req_mock_1"
    value = json.loads(e.error_value)
    text = json.dumps(value)
    for piece in (str(status), "req_mock_1", "mock_code"):
        assert piece in text
    # The model stays usable after a failure.
    assert json.loads(model_for().generate_text('"hi"'))["text"] == "Hello from the mock."


def test_timeout_error_has_empty_api_attributes(model_for):
    with pytest.raises(qelvo.APITimeoutError) as info:
        model_for("hang").generate_text('"hi"', '{"max_retries": 0, "timeout": {"total_ms": 300}}')
    e = info.value
    assert (e.status, e.retry_ms, e.retryable) == (None, None, False)
    assert (e.provider_code, e.response_body, e.request_id) == (None, None, None)
    assert e.error_value is not None


# ---------------------------------------------------------------- JSON arguments

SYNTAX = r" at line \d+ column \d+"
BAD_JSON = [
    # prompt_json, opts_json, message inside "JSON parse error: ...", syntax error?
    ("", None, "invalid prompt JSON: ", True),
    ("{", None, "invalid prompt JSON: ", True),
    ('"hi" x', None, "invalid prompt JSON: ", True),
    ("null", None, "invalid prompt: ", False),
    ('{"prompt": "hi", "x": 1}', None, "invalid prompt: ", False),
    ('{"prompt": {"prompt": "hi"}}', None, "invalid prompt: ", False),
    ('"hi"', "NULL", "invalid options JSON: ", True),
    ('"hi"', "{", "invalid options JSON: ", True),
    ("{", "{", "invalid prompt JSON: ", True),  # the prompt is read first
]
# JSON text whose value the options do not take is the caller's argument at fault.
BAD_OPTION_VALUES = [('"hi"', '{"temperature": "hot"}', "invalid options: invalid type for `temperature`: ")]


@pytest.mark.parametrize("method", TEXT_METHODS)
def test_bad_json_raises_before_any_request(server, model_for, method):
    model = model_for()
    before = server.count()
    for prompt, opts, message, syntax in BAD_JSON:
        with pytest.raises(qelvo.JSONParseError) as info:
            getattr(model, method)(prompt, opts)  # the stream methods raise at the call
        text = str(info.value)
        assert text.startswith("JSON parse error: " + message), (prompt, opts, text)
        if syntax:
            assert re.search(SYNTAX + "$", text), text
    for prompt, opts, message in BAD_OPTION_VALUES:
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            getattr(model, method)(prompt, opts)
        assert str(info.value).startswith("invalid argument: " + message), str(info.value)
    assert server.count() == before


def test_argument_errors_name_the_parameter(model_for):
    model = model_for()
    with pytest.raises(TypeError, match="argument 'prompt_json'"):
        model.generate_text(42)
    with pytest.raises(TypeError, match="argument 'opts_json'"):
        model.stream_text('"hi"', 42)
    with pytest.raises(TypeError, match=r"Model\.generate_text\(\).*'prompt_json'"):
        model.generate_text(opts_json=None)


# Every required parameter refuses None with the argument's TypeError, and so do the optional
# parameters for which None is no way of leaving them out. The table is read from the module's
# own text signatures, so a new function or method is covered without being listed here.
DEAD_URL = "http://127.0.0.1:9"
NONE_ALLOWED = {("provider", "api_key")}  # None there means "read the environment variable"
NONE_REFUSED_OPTIONAL = {("TranscriptionSession.next_part", "timeout_ms"),
                         ("Model.trace_audited", "strict")}


def _signature_table():
    cases = []

    def add(owner, name, fn):
        if getattr(fn, "__text_signature__", None) is None:
            return
        params = list(inspect.signature(fn).parameters.values())
        if owner is not None:
            params = params[1:]  # the receiver
        label = f"{owner}.{name}" if owner else name
        names = [p.name for p in params]
        nrequired = sum(p.default is inspect.Parameter.empty for p in params)
        for p in params:
            required = p.default is inspect.Parameter.empty
            if (required and (label, p.name) not in NONE_ALLOWED) or (
                    (label, p.name) in NONE_REFUSED_OPTIONAL):
                given = names[: max(names.index(p.name) + 1, nrequired)]
                cases.append(pytest.param(owner, name, given, p.name, id=f"{label}:{p.name}"))

    for name in qelvo.__all__:
        obj = getattr(qelvo, name)
        if isinstance(obj, type):
            if not issubclass(obj, BaseException):
                for attr in sorted(vars(obj)):
                    if not attr.startswith("_"):
                        add(name, attr, getattr(obj, attr))
        elif callable(obj):
            add(None, name, obj)
    return cases


@pytest.fixture(scope="module")
def receivers():
    model = qelvo.openai("k", "m", DEAD_URL)
    objects = {
        "Model": model,
        "ProviderHandle": qelvo.create_provider("deepseek", "k", DEAD_URL),
        "EmbeddingModel": qelvo.openai_embedding("k", "m", DEAD_URL),
        "SpeechModel": qelvo.openai_speech("k", "m", DEAD_URL),
        "ImageModel": qelvo.openai_image("k", "m", DEAD_URL),
        "TranscriptionModel": qelvo.openai_transcription("k", "gpt-realtime-whisper", DEAD_URL),
        "RerankingModel": qelvo.cohere_reranking("k", "m", DEAD_URL),
        "VideoModel": qelvo.google_video("k", "m", DEAD_URL),
        "SearchModel": qelvo.tavily_search("k", DEAD_URL),
        "Files": qelvo.openai_files("k", DEAD_URL),
    }
    objects["TranscriptionSession"] = qelvo.start_transcription_session(
        objects["TranscriptionModel"])
    yield objects
    objects["TranscriptionSession"].close()


def _well_typed(param, objects):
    """A value that the parameter accepts, so that only the None given elsewhere is refused."""
    special = {"models": [objects["Model"]], "references": [objects["Model"]],
               "aggregator": objects["Model"], "model": objects["TranscriptionModel"],
               "enabled": False, "strict": False, "data": b"", "cap": 1, "timeout_ms": 0}
    return special.get(param, '"x"')


@pytest.mark.parametrize("owner, name, names, param", _signature_table())
def test_none_is_refused_with_the_arguments_type_error(receivers, owner, name, names, param):
    if owner is None:
        fn = getattr(qelvo, name)
    else:
        assert owner in receivers, f"no instance of {owner} to call {name} on"
        fn = getattr(receivers[owner], name)
    values = {n: None if n == param else _well_typed(n, receivers) for n in names}
    for call in (lambda: fn(*values.values()), lambda: fn(**values)):
        with pytest.raises(TypeError) as err:
            call()
        assert str(err.value).startswith(f"argument '{param}': "), str(err.value)
        assert "NoneType" in str(err.value)


@pytest.mark.parametrize("opts", [None, "", "  ", "null", " null ", "\n null\t"])
def test_absent_options_mean_defaults(server, model_for, opts):
    model = model_for()
    before = server.count()
    result = json.loads(model.generate_text('"hi"', opts))
    assert result["text"] == "Hello from the mock."
    model.generate_text('"hi"')
    model.generate_text(prompt_json='{"prompt": "hi"}')
    bodies = server.requests()["bodies"][before:]
    assert len(bodies) == 3
    assert bodies[0] == bodies[1] == bodies[2]


# ---------------------------------------------------------------- the text methods end to end


def test_generate_text(model_for):
    result = json.loads(model_for("echo").generate_text('[{"role": "user", "content": "ping"}]'))
    assert result["text"] == "ping"
    assert result["finish_reason"]["unified"] == "stop"


# Every kind of character a prompt holds, for the block paths of the JSON writer and parser:
# quotes, backslashes, line breaks, tabs, other control characters, text of two to four bytes.
LONG_PIECE = 'a "quoted" \\path\\ line\nbreak\ttab \x01\x1f caf\u00e9 \u4e2d\u6587 \U0001f600 / end. '
# The widest character decides how a long result becomes a str: each width, and the edges of
# the Latin-1 range, at every offset of a 16-byte block (the pieces' lengths are odd).
LONG_PIECES = {
    "mixed": LONG_PIECE,
    "ascii": 'plain "ascii" prose.\n',
    "latin1": "Zo\u00eb na\u00efvely caf\u00e9-hops \u00ff\u0080\u00a0.\n",
    "bmp": "\u201cquoted\u201d \u2014 Zo\u00eb \u4e2d \u0100\u07ff\u0800\uffff\ufeff.\n",
    "astral": "emoji \U0001f600 and \U00010000\U0010ffff caf\u00e9 \u4e2d.\n",
}


@pytest.mark.parametrize("piece", LONG_PIECES.values(), ids=LONG_PIECES.keys())
@pytest.mark.parametrize("ensure_ascii", [True, False], ids=["ascii-json", "utf8-json"])
def test_a_long_prompt_arrives_whole_on_the_wire_and_in_the_result(
    server, model_for, ensure_ascii, piece
):
    model = model_for("echo")
    # Long, short, long: each body and result is written into the buffer the one before left.
    # Results under and over the length from which a str is made another way.
    for repeat in (5000, 2, 5000, 40):
        text = piece * repeat + str(repeat)
        prompt = json.dumps([{"role": "user", "content": text}], ensure_ascii=ensure_ascii)
        result = json.loads(model.generate_text(prompt))
        assert server.requests()["bodies"][-1]["messages"] == [{"role": "user", "content": text}]
        assert result["text"] == text
        assert result["raw"]["request_body"]["messages"] == [{"role": "user", "content": text}]


@pytest.mark.parametrize("wide", ["\u4e2d", "\U0001f600", "\u0100"])
def test_a_long_result_that_turns_wider_late_is_whole(server, model_for, wide):
    # Latin-1 prose (or ASCII), then a wider character that lands at each offset of a 16- and a
    # 64-byte block, also right after an accented letter whose two bytes straddle two blocks.
    model = model_for("echo")
    prose = LONG_PIECES["latin1"] * 300
    for head, tail in ((prose, " caf\u00e9" * 3), ("", prose)):
        for shift in range(65):
            text = "x" * shift + head + "\u00e9" + wide + tail
            prompt = json.dumps([{"role": "user", "content": text}])
            result = json.loads(model.generate_text(prompt))
            assert result["text"] == text
            assert result["raw"]["request_body"]["messages"] == [{"role": "user", "content": text}]


# A str with no UTF-8 form (a lone surrogate, as text decoded with "surrogateescape" holds) is
# the module's InvalidArgumentError wherever text goes in, naming the argument, the surrogate and
# its index; written as an escape (json.dumps' default), the JSON reader refuses it by name.
LONE_SURROGATES = [
    (lambda m: m.generate_text(json.dumps([{"role": "user", "content": "a\udcff"}], ensure_ascii=False)),
     "argument 'prompt_json' holds a lone trailing surrogate, U+DCFF at index 31"),
    (lambda m: m.stream_text('"hi"', '{"session_id": "\ud800"}'),
     "argument 'opts_json' holds a lone leading surrogate, U+D800 at index 16"),
    (lambda m: qelvo.openai("k\udc80", "m"), "argument 'api_key' holds a lone trailing surrogate, U+DC80 at index 1"),
    (lambda m: qelvo.register_providers("\udcff"),
     "argument 'config_json' holds a lone trailing surrogate, U+DCFF at index 0"),
    (lambda m: qelvo.openai_embedding("k", "m", DEAD_URL).embed('["\udcff"]'),
     "argument 'values_json' holds a lone trailing surrogate, U+DCFF at index 2"),
]


@pytest.mark.parametrize("call, text", LONE_SURROGATES, ids=[t.split("'")[1] for _, t in LONE_SURROGATES])
def test_text_with_a_lone_surrogate_is_refused_before_sending(server, model_for, call, text):
    before = server.requests()["count"]
    with pytest.raises(qelvo.InvalidArgumentError) as refused:
        call(model_for("echo"))
    assert str(refused.value) == f"invalid argument: {text}, which has no UTF-8 form"
    assert server.requests()["count"] == before


def test_a_lone_surrogate_escaped_in_json_is_refused_by_the_reader(model_for):
    for escaped, which in (("\\udcff", "trailing"), ("\\ud800\\u0041", "leading")):
        with pytest.raises(qelvo.JSONParseError, match=f"lone {which} surrogate in hex escape"):
            model_for("echo").generate_text('[{"role": "user", "content": "%s"}]' % escaped)


def test_generate_object_repairs_cut_off_json(model_for):
    cut = '{"name": "qelvo", "tags": ["a", "b'
    result = json.loads(model_for("echo").generate_object(json.dumps(cut)))
    assert result["object"] == {"name": "qelvo", "tags": ["a", "b"]}
    assert result["raw"]["text"] == cut
    # No reasoning from the model: the key stays, written as null.
    assert result["reasoning"] is None
    array = json.loads(model_for("echo").generate_object(json.dumps("[1, 2]")))
    assert array["object"] == [1, 2]


def test_generate_object_refuses_text_that_is_not_json(model_for):
    with pytest.raises(qelvo.JSONParseError, match="generateObject: model output is not valid JSON after repair: "):
        model_for("echo").generate_object('"hello there"')


def test_stream_text_yields_parts_while_the_server_is_still_sending(model_for):
    it = model_for("chunks=5;chunk_delay=200").stream_text('"hi"')
    assert iter(it) is it
    start = time.monotonic()
    arrivals = []
    for part in it:
        arrivals.append((time.monotonic() - start, part))
    total = time.monotonic() - start
    assert deltas(p for _, p in arrivals) == [f"w{i} " for i in range(5)]
    first_delta = next(t for t, p in arrivals if "TextDelta" in json.loads(p))
    assert total >= 0.9 and first_delta < total - 0.5
    assert any("Finish" in json.loads(p) for _, p in arrivals)
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_consume_stream_text_aggregates(model_for):
    result = json.loads(model_for("chunks=4").consume_stream_text('"hi"'))
    assert result["text"] == "w0 w1 w2 w3 "
    assert result["finish_reason"]["unified"] == "stop"


def sdk_types():
    try:
        from openai.types.chat import ChatCompletion, ChatCompletionChunk
    except ImportError:
        return None
    return ChatCompletion, ChatCompletionChunk


@pytest.mark.parametrize("directives", ["", "logprobs"])
def test_generate_text_as_openai_is_a_chat_completion(model_for, directives):
    doc = json.loads(model_for(directives).generate_text_as_openai('"hi"'))
    assert doc["object"] == "chat.completion"
    assert doc["choices"][0]["message"]["content"] == "Hello from the mock."
    assert doc["choices"][0]["finish_reason"] == "stop"
    if directives == "logprobs":
        (token,) = doc["choices"][0]["logprobs"]["content"]
        assert token["token"] == "Hello" and token["logprob"] == -0.25
    if sdk_types():
        sdk_types()[0].model_validate(doc)


@pytest.mark.parametrize(
    "opts,usage_expected",
    [
        (None, True),
        ('{"provider_options": {"openai": {"stream_options": {"include_usage": false}}}}', False),
        ('{"provider_options": {"anthropic": {"stream_options": {"include_usage": false}}}}', True),
    ],
)
def test_stream_text_as_openai_yields_chat_completion_chunks(model_for, opts, usage_expected):
    chunks = [json.loads(c) for c in model_for("chunks=3").stream_text_as_openai('"hi"', opts)]
    assert chunks and all(c["object"] == "chat.completion.chunk" for c in chunks)
    text = "".join((ch.get("delta") or {}).get("content") or "" for c in chunks for ch in c["choices"])
    assert text == "w0 w1 w2 "
    assert any(ch.get("finish_reason") == "stop" for c in chunks for ch in c["choices"])
    assert any(c.get("usage") for c in chunks) == usage_expected
    if sdk_types():
        for c in chunks:
            sdk_types()[1].model_validate(c)


def test_stream_options_of_the_wrong_type_are_refused(model_for):
    # A flag given as text would otherwise be read as absent, and the usage sent all the same.
    opts = '{"provider_options": {"openai": {"stream_options": {"include_usage": "false"}}}}'
    with pytest.raises(qelvo.InvalidArgumentError,
                       match="`provider_options.openai.stream_options.include_usage`"):
        list(model_for("chunks=3").stream_text_as_openai('"hi"', opts))


# ---------------------------------------------------------------- threads


def test_eight_threads_wait_on_the_network_at_the_same_time(model_for):
    model = model_for("delay=500")
    results, errors = [], []
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        try:
            results.append(json.loads(model.generate_text('"hi"'))["text"])
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    elapsed = time.monotonic() - start
    assert not errors and results == ["Hello from the mock."] * 8
    assert elapsed < 3.5, f"8 calls of 500 ms took {elapsed:.2f} s: the lock is held while waiting"


@pytest.mark.parametrize("kind", ["stream", "blocking"])
def test_other_python_threads_run_while_a_call_waits(model_for, kind):
    ticks = 0
    stop = threading.Event()

    def spin():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.05)
        if kind == "stream":
            it = model_for("chunks=2;chunk_delay=800").stream_text('"hi"')
            wait = lambda: deltas(list(it))  # noqa: E731
        else:
            model = model_for("delay=800")
            wait = lambda: model.generate_text('"hi"')  # noqa: E731
        before = ticks
        start = time.monotonic()
        wait()
        elapsed = time.monotonic() - start
        during = ticks - before
    finally:
        stop.set()
        spinner.join()
    assert elapsed >= 0.7
    # A thread that never gets the lock during the wait counts next to nothing.
    assert during > 10_000, during


def test_one_thread_reads_a_stream_at_a_time(server, model_for):
    """Two threads read one stream whose answer the mock holds: whichever comes second is refused
    at once, as a generator refuses a second reader, and the first gets its part once the answer
    is let go."""
    it = model_for("gate;chunks=1").stream_text('"hi"', NO_RETRY)
    outcomes: queue.Queue = queue.Queue()

    def reader():
        try:
            outcomes.put(next(it))
        except BaseException as e:
            outcomes.put(e)

    threads = [threading.Thread(target=reader) for _ in range(2)]
    for t in threads:
        t.start()
    refused = outcomes.get(timeout=10)
    assert type(refused) is ValueError, refused
    assert str(refused) == "stream is already being read by another thread"
    assert outcomes.empty()  # the other read still waits inside next()
    server.release()
    first = outcomes.get(timeout=10)
    assert isinstance(first, str) and "StreamStart" in json.loads(first), first
    for t in threads:
        t.join(10)
    # Once nobody reads it, any thread reads on.
    assert deltas([first, *it]) == ["w0 "]


def test_a_reader_that_stops_stalls_the_producer_without_losing_parts(server, model_for):
    count, pad = 2000, 16384  # 32 MB: more than the socket buffers of both ends can hold
    it = model_for(f"chunks={count};pad={pad}").stream_text('"hi"')
    first = next(it)
    sent, stable_since = -1, time.monotonic()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        now = server.requests()["chunks_sent"]
        if now != sent:
            sent, stable_since = now, time.monotonic()
        elif time.monotonic() - stable_since > 0.6:
            break
        time.sleep(0.1)
    assert 64 <= sent < count, f"the producer did not stall: {sent} of {count} chunks sent"
    got = deltas([first, *it])
    assert len(got) == count
    assert [d.split()[0] for d in got] == [f"w{i}" for i in range(count)]
    assert all(len(d) == pad for d in got)


# ---------------------------------------------------------------- Ctrl-C


@pytest.mark.parametrize("kind", ["blocking", "stream"])
def test_ctrl_c_interrupts_a_call_that_never_answers(model_for, kind):
    model = model_for("hang")
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if kind == "blocking":
                model.generate_text('"hi"')
            else:
                next(model.stream_text('"hi"'))
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5
    assert json.loads(model_for().generate_text('"hi"'))["text"] == "Hello from the mock."
    assert deltas(model_for("chunks=2").stream_text('"hi"')) == ["w0 ", "w1 "]


# ---------------------------------------------------------------- garbage in


def test_garbage_arguments_never_crash_the_interpreter(server):
    env = dict(os.environ, QELVO_LOG_LEVEL="off")
    proc = subprocess.run(
        [sys.executable, str(HERE / "garbage_calls.py"), server.base_url],
        capture_output=True,
        text=True,
        timeout=600,
        env=env,
    )
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout[-3000:]}\n{proc.stderr[-3000:]}"
    bad = [line for line in proc.stdout.splitlines() if line.startswith("BAD ")]
    assert not bad, "\n".join(bad)
    assert proc.stdout.splitlines()[-1].startswith("DONE ")


# ---------------------------------------------------------------- out of memory

# A child whose address space ends a little above what it uses, with a prompt too big to copy
# into it: the allocation that fails is the module's, in the middle of a call.
OUT_OF_MEMORY_CHILD = """
import json, resource, sys
import qelvo

def address_space():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024

model = qelvo.openai("k", "m", sys.argv[1])
model.generate_text('"warm up the runtime"')
prompt = '"' + "x" * (256 << 20) + '"'
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (256 << 20), resource.RLIM_INFINITY))
for method in sys.argv[2:]:
    try:
        list(getattr(model, method)(prompt))
        print(method, "no error")
    except BaseException as e:
        print(method, type(e).__name__, isinstance(e, qelvo.QelvoError), str(e))
"""


def test_running_out_of_memory_is_a_qelvo_error_the_caller_can_catch(server):
    methods = ["generate_text", "stream_text", "consume_stream_text"]
    env = dict(os.environ, QELVO_LOG_LEVEL="off")
    proc = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_CHILD, server.base_url, *methods],
                          capture_output=True, text=True, timeout=30, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.splitlines() == [
        f"{method} OtherError True out of memory in qelvo's native code" for method in methods]
