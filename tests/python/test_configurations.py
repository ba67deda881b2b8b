"""What a caller configures is acted on, refused or told, never lost in silence: a body patch that
is no object, a value outside its closed set, a configuration value of the wrong type, and the
warnings of the functions whose configuration no result carries, which reach Python as
QelvoWarning. Through the module against the OpenAI mock, which records what reaches it."""

import itertools
import json
import re
import warnings

import pytest

import qelvo
from mocks.openai_media_mock import OpenAIMediaMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
media_mock = mock_fixture(OpenAIMediaMock, name="media_mock")

# Registered names are process-wide: each registration of these tests takes a name of its own.
fresh_names = (f"configs-test-{n}" for n in itertools.count())


@pytest.fixture
def mock(openai_mock):
    openai_mock.reset()
    return openai_mock


def registered(base_url, **entry):
    name = next(fresh_names)
    qelvo.register_providers(json.dumps({"providers": [
        dict({"name": name, "base_url": base_url, "api_key": "k"}, **entry)]}))
    return name


# ---------------------------------------------------------------- body_overrides


CALLS = {
    "generate_text": lambda m, o: m.generate_text('"hi"', o),
    "generate_object": lambda m, o: m.generate_object('"hi"', o),
    "stream_text": lambda m, o: list(m.stream_text('"hi"', o)),
    "consume_stream_text": lambda m, o: m.consume_stream_text('"hi"', o),
    "generate_text_as_openai": lambda m, o: m.generate_text_as_openai('"hi"', o),
    "stream_text_as_openai": lambda m, o: list(m.stream_text_as_openai('"hi"', o)),
}
# A patch that is no object, and how the refusal names it.
NOT_OBJECTS = [([1], "array"), ("x", 'string "x"'), (5, "integer `5`"), (True, "boolean `true`")]


# Per place a patch comes from: how a model is made with `patch` there, and the options of its
# calls.
def from_call(base_url, patch):
    return qelvo.openai("k", "gpt-4o", base_url), json.dumps({"body_overrides": patch})


def from_provider(base_url, patch):
    name = registered(base_url)
    return qelvo.provider(name, "k", "m", config_json=json.dumps({"body_overrides": patch})), None


def from_handle(base_url, patch):
    name = registered(base_url)
    return qelvo.create_provider(name, config_json=json.dumps({"body_overrides": patch})).model("m"), None


def from_entry(base_url, patch):
    return qelvo.provider(registered(base_url, body_overrides=patch), None, "m"), None


SOURCES = [
    ("call options", from_call, "body_overrides"),
    ("provider()", from_provider, "body_overrides"),
    ("create_provider()", from_handle, "body_overrides"),
    ("registry entry", from_entry, "providers[0].body_overrides"),
]


def refusals(make, base_url, patch):
    """The texts of the patch's refusal: where the model is made, or else on every call kind."""
    try:
        model, opts = make(base_url, patch)
    except qelvo.InvalidArgumentError as made:
        return [str(made)]
    texts = []
    for call in CALLS.values():
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            call(model, opts)
        texts.append(str(info.value))
    return texts


@pytest.mark.parametrize("source, make, path", SOURCES, ids=[s[0] for s in SOURCES])
def test_a_body_patch_that_is_no_object_is_refused_before_sending(mock, source, make, path):
    for patch, described in NOT_OBJECTS:
        for text in refusals(make, mock.base_url, patch):
            assert f"invalid type for `{path}`: {described}, expected an object" in text, (patch, text)
    assert mock.requests() == []
    # null is no patch at all, and an object is one.
    for patch in (None, {"x_extra": 1}):
        model, opts = make(mock.base_url, patch)
        model.generate_text('"hi"', opts)
    plain, patched = [json.loads(r["body"]) for r in mock.requests()]
    assert "x_extra" not in plain and patched["x_extra"] == 1 and patched["messages"]


def test_media_calls_take_no_body_patch_and_say_so(media_mock):
    media_mock.reset()
    embedding = qelvo.openai_embedding("k", "text-embedding-3-small", media_mock.base_url)
    out = json.loads(embedding.embed('["a"]', json.dumps({"values": [], "body_overrides": [1]})))
    assert any(w.get("Unsupported", {}).get("feature") == "body_overrides" for w in out["warnings"])
    (request,) = media_mock.requests()
    assert json.loads(request["body"])["input"] == ["a"]


# ---------------------------------------------------------------- refused values


def a_model():
    return qelvo.openai("k", "m", "http://127.0.0.1:9/v1")


def register(entry):
    return lambda: qelvo.register_providers(json.dumps({"providers": [
        dict({"name": next(fresh_names), "base_url": "http://127.0.0.1:9/v1"}, **entry)]}))


# A value outside its closed set: the call, and what the InvalidArgumentError says.
OUTSIDE_THEIR_SETS = [
    (lambda: qelvo.router([a_model()], '{"router": "weigthed"}'),
     'router config_json: invalid value for `router`: string "weigthed", expected `rule` or `weighted`'),
    (lambda: qelvo.router([a_model()], '{"router": "Weighted"}'), "expected `rule` or `weighted`"),
    (lambda: qelvo.router([a_model()], '{"fallback": "off"}'),
     'router config_json: invalid value for `fallback`: string "off", expected `on_error` or `none`'),
    (lambda: qelvo.moa([], a_model(), '{"fail_mode": "fast"}'),
     'moa config_json: invalid value for `fail_mode`: string "fast", expected `best_effort` or `fail_fast`'),
    (register({"profile": {"max_tokens_key": "max_tokenz"}}),
     'invalid value for `providers[0].profile.max_tokens_key`: string "max_tokenz", expected '
     "`max_tokens` or `max_completion_tokens`"),
    (register({"profile": {"assistant_reasoning_key": "thinking"}}),
     'invalid value for `providers[0].profile.assistant_reasoning_key`: string "thinking", '
     "expected `reasoning_content` or `reasoning`"),
    (lambda: qelvo.init_proxy('{"http_url": "not a url"}'),
     'invalid proxy config: invalid value for `http_url`: string "not a url", expected a proxy URL'),
    (lambda: qelvo.init_proxy('{"https_url": "ftp://proxy.local:21"}'),
     'invalid value for `https_url`: string "ftp://proxy.local:21", expected a proxy URL'),
    (lambda: qelvo.init_proxy('{"all_url": ""}'), 'invalid value for `all_url`: string ""'),
    # Quoted without the password of a URL that names no scheme.
    (lambda: qelvo.init_proxy('{"http_url": "alice:s3cret@proxy.example.com:99999"}'),
     'invalid value for `http_url`: string "***@proxy.example.com:99999"'),
]


@pytest.mark.parametrize("call, text", OUTSIDE_THEIR_SETS)
def test_a_value_outside_its_set_is_refused_naming_it(call, text):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        call()
    assert text in str(info.value)


def test_a_refused_registration_registers_nothing(mock):
    name = next(fresh_names)
    entry = {"name": name, "base_url": mock.base_url, "api_key": "k",
             "profile": {"max_tokens_key": "max_tokenz"}}
    with pytest.raises(qelvo.InvalidArgumentError):
        qelvo.register_providers(json.dumps({"providers": [entry]}))
    with pytest.raises(qelvo.NoSuchProviderError):
        qelvo.provider(name, "k", "m")
    # Either key of the set reaches the body.
    for key in ("max_tokens", "max_completion_tokens"):
        name = registered(mock.base_url, profile={"max_tokens_key": key})
        qelvo.provider(name, "k", "m").generate_text('"hi"', '{"max_output_tokens": 5}')
    bodies = [json.loads(r["body"]) for r in mock.requests()]
    assert [b.get("max_tokens") for b in bodies] == [5, None]
    assert [b.get("max_completion_tokens") for b in bodies] == [None, 5]


# Well-formed configurations holding a value of the wrong type are the caller's argument at
# fault, named by its path, as the options of a call are; malformed text stays a JSON error.
WRONG_TYPES = [
    (lambda: qelvo.router([a_model()], '{"weights": [1, "x"]}'),
     'router config_json: invalid type for `weights[1]`: string "x", expected a number'),
    (lambda: qelvo.router([a_model()], '{"fallback": ["none"]}'),
     "invalid type for `fallback`: array, expected a string"),
    (lambda: qelvo.router([a_model()], "null"), "router config_json: invalid type: null"),
    (lambda: qelvo.moa([], a_model(), '{"strip_reference_tools": 1}'),
     "moa config_json: invalid type for `strip_reference_tools`: integer `1`, expected a boolean"),
    (lambda: qelvo.moa([], a_model(), '{"fail_mode": {}}'),
     "moa config_json: invalid type for `fail_mode`: object, expected a string"),
    (lambda: qelvo.provider("deepseek", "k", "m", config_json='{"headers": ["X-A: b"]}'),
     "invalid config: invalid type for `headers`: array, expected an object"),
    (lambda: qelvo.create_provider("deepseek", config_json='{"max_retries": "2"}'),
     'invalid config: invalid type for `max_retries`: string "2", expected a non-negative integer'),
    (lambda: qelvo.register_providers('{"providers": {}}'),
     "failed to parse external providers config: invalid type for `providers`: object, expected an array"),
    (register({"profile": {"supports_tools": "yes"}}),
     'invalid type for `providers[0].profile.supports_tools`: string "yes", expected a boolean'),
    # The reasoning member is a text or null; only its earlier name, a flag, takes a boolean.
    (register({"profile": {"assistant_reasoning_key": True}}),
     "invalid type for `providers[0].profile.assistant_reasoning_key`: boolean `true`, expected a "
     "string or null"),
    (register({"profile": {"assistant_reasoning_key": False}}),
     "invalid type for `providers[0].profile.assistant_reasoning_key`: boolean `false`"),
    (register({"profile": {"supports_reasoning_content": "reasoning"}}),
     'invalid type for `providers[0].profile.supports_reasoning_content`: string "reasoning", '
     "expected a boolean"),
    (register({"profile": {"max_tokens_key": 5}}),
     "invalid type for `providers[0].profile.max_tokens_key`: integer `5`, expected a string or null"),
]
# A document of the wrong shape is refused in JSON's words, as a value inside it is: what was
# given and what is taken, never the reader's names for its records ("struct ProvidersConfig",
# "sequence"); a field of an array form is named by its key.
WRONG_SHAPES = [
    (lambda: qelvo.register_providers("[]"),
     "failed to parse external providers config: invalid type: array, expected an object at line 1 column 0"),
    (lambda: qelvo.register_providers('{"providers": [[]]}'),
     "invalid length for `providers[0]`: array of 0 elements, expected an array of 13 elements"),
    (lambda: qelvo.router([a_model()], "5"), "router config_json: invalid type: integer `5`, expected an object"),
    (lambda: qelvo.router([a_model()], "[5]"),
     "router config_json: invalid type for `router`: integer `5`, expected a string"),
    (lambda: qelvo.moa([], a_model(), '"x"'), 'moa config_json: invalid type: string "x", expected an object'),
    (lambda: qelvo.provider("deepseek", "k", "m", config_json="true"),
     "invalid config: invalid type: boolean `true`, expected an object"),
    (lambda: qelvo.init_proxy("[]"),
     "invalid proxy config JSON: invalid length: array of 0 elements, expected an array of 4 elements"),
    (lambda: a_model().generate_text('"hi"', "[]"),
     "invalid options: invalid length: array of 0 elements, expected an array of 20 elements"),
    (lambda: a_model().generate_text('"hi"', '{"timeout": [1]}'),
     "invalid length for `timeout`: array of 1 element, expected an array of 3 elements"),
    (lambda: a_model().trace().trace_aggregate("null"), "invalid filter: invalid type: null, expected an object"),
    (lambda: qelvo.openai_embedding("k", "m", "http://127.0.0.1:9/v1").embed('["a"]', "[5]"),
     "invalid opts: invalid type for `values`: integer `5`, expected an array"),
]
MALFORMED = [
    lambda: qelvo.router([a_model()], '{"router": "rule"'),
    lambda: qelvo.moa([], a_model(), "{} x"),
    lambda: qelvo.provider("deepseek", "k", "m", config_json="{"),
    lambda: qelvo.create_provider("deepseek", config_json="[1,"),
    lambda: qelvo.register_providers('{"providers": [}'),
]


@pytest.mark.parametrize("call, text", WRONG_TYPES + WRONG_SHAPES)
def test_a_configuration_value_of_the_wrong_type_is_an_invalid_argument_naming_its_path(call, text):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        call()
    assert text in str(info.value)
    assert not re.search(r"struct |sequence|\bmap\b", str(info.value))


def test_malformed_configuration_text_stays_a_json_error():
    for call in MALFORMED:
        with pytest.raises(qelvo.JSONParseError):
            call()


# ---------------------------------------------------------------- QelvoWarning


def replay_line():
    body = {"id": "r", "object": "chat.completion", "created": 1, "model": "m",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": "recorded"},
                         "finish_reason": "stop"}]}
    return json.dumps({
        "schema": 1, "call_id": "c", "recorded_at": "2025-01-01T00:00:00.000Z",
        "input": {"prompt": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}], "options": None},
        "provider": {"provider": "p", "model_id": "m", "api_key_source": "unknown"},
        "exchanges": [{"attempt": 0, "request": {"method": "post", "url": "u", "headers": []},
                       "response": {"status": 200, "headers": [], "body": json.dumps(body)},
                       "timing": {"latency_ms": 1}}],
        "outcome": {"status": "success"}})


# What each function that reads a configuration with no result to carry a warning tells, as a
# QelvoWarning. (The proxy setting is process-wide: its warnings are tested in test_settings.py.)
WARNED = [
    (lambda: qelvo.router([a_model()], '{"fallbak": "none"}'),
     "router config_json: unknown option `fallbak`; did you mean `fallback`?"),
    (lambda: qelvo.router([a_model(), a_model()], '{"weights": [1, 2]}'),
     "router config_json: `weights` are read by the `weighted` router only"),
    (lambda: qelvo.router([a_model(), a_model()], '{"router": "weighted", "weights": [3]}'),
     "router config_json: `weights` holds 1 weight for 2 models: a model without a weight weighs 0"),
    (lambda: qelvo.moa([], a_model(), '{"failmode": "fail_fast"}'),
     "moa config_json: unknown option `failmode`; did you mean `fail_mode`?"),
    (lambda: qelvo.provider("deepseek", "k", "m", config_json='{"max_retry": 1}'),
     "provider config_json: unknown option `max_retry`; did you mean `max_retries`?"),
    (lambda: qelvo.create_provider("deepseek", "k", config_json='{"header": {}}'),
     "create_provider config_json: unknown option `header`; did you mean `headers`?"),
    (register({"bse_url": "x"}),
     "register_providers config_json: unknown option `providers[0].bse_url`; did you mean `base_url`?"),
    (lambda: qelvo.mock_replay(replay_line() + "\n{torn"),
     "mock replay: skipped 1 unreadable line(s) of the recordings, the first at line 2: "),
]


@pytest.mark.parametrize("call, text", WARNED)
def test_what_a_configuration_sets_to_no_effect_is_a_python_warning(call, text):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    matching = [w for w in caught if str(w.message).startswith(text)]
    assert len(matching) == 1, [str(w.message) for w in caught]
    (warned,) = matching
    # Attributed to the line that made the call, so that filters by module and line work.
    assert warned.category is qelvo.QelvoWarning and warned.filename == __file__
    # Turned into an error, it ends the call.
    with warnings.catch_warnings():
        warnings.simplefilter("error", qelvo.QelvoWarning)
        with pytest.raises(qelvo.QelvoWarning, match="^" + re.escape(text)):
            call()


def test_a_registration_warned_into_an_error_registers_no_entry(mock):
    name = next(fresh_names)
    doc = json.dumps({"providers": [{"name": name, "base_url": mock.base_url, "api_key": "k", "comentt": ""}]})
    with warnings.catch_warnings():
        warnings.simplefilter("error", qelvo.QelvoWarning)
        with pytest.raises(qelvo.QelvoWarning, match="did you mean `comment`"):
            qelvo.register_providers(doc)
    with pytest.raises(qelvo.NoSuchProviderError):
        qelvo.provider(name, "k", "m")
    with pytest.warns(qelvo.QelvoWarning):
        qelvo.register_providers(doc)
    assert isinstance(qelvo.provider(name, "k", "m"), qelvo.Model)


def test_a_configuration_that_sets_nothing_in_vain_warns_nothing(mock):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qelvo.router([a_model(), a_model()], '{"router": "weighted", "weights": [1, 2], "fallback": "none"}')
        qelvo.router([a_model()])
        qelvo.moa([a_model()], a_model(), '{"fail_mode": "fail_fast"}')
        qelvo.provider("deepseek", "k", "m", config_json='{"max_retries": 1, "body_overrides": {}}')
        registered(mock.base_url, profile={"max_tokens_key": "max_tokens"})
        qelvo.mock_replay(replay_line())
