"""Every record the caller hands in is read key by key: a key no reader takes is warned about by
its path with the nearest key of its record, a `provider_options` member that names no provider
is warned about with the nearest provider id, and a value of the wrong type (or outside its set)
is refused before anything is sent. Also the tool-choice refusals, made once for every provider.
Through the module against the local mocks, which record what reaches them."""

import json
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import qelvo
from mocks.anthropic_mock import AnthropicMock
from mocks.openai_media_mock import OpenAIMediaMock
from mocks.openai_mock import OpenAIMock
from mocks.scripted_server import mock_fixture

openai_mock = mock_fixture(OpenAIMock, name="openai_mock")
anthropic_mock = mock_fixture(AnthropicMock, name="anthropic_mock")
media_mock = mock_fixture(OpenAIMediaMock, name="media_mock")

TOOL = {"type": "function", "name": "lookup", "input_schema": {"type": "object"}}


@pytest.fixture
def chat(openai_mock):
    openai_mock.reset()
    return qelvo.openai("sk", "gpt-4o", openai_mock.base_url)


def unsupported(result):
    return [w["Unsupported"] for w in result["warnings"] if "Unsupported" in w]


def body_of(mock):
    (request,) = mock.requests()
    return json.loads(request["body"])


# Per record: the prompt, the options, the path warned about and the hint (None: no hint).
UNKNOWN_KEYS = [
    ("options", '"hi"', {"temp": 0.5}, "temp", "temperature"),
    ("options", '"hi"', {"max_token": 5}, "max_token", "max_output_tokens"),
    ("options", '"hi"', {"maxtokens": 5}, "maxtokens", "max_output_tokens"),
    # Another API's name: the key it means, or none, never a key sharing a word with it.
    ("options", '"hi"', {"max_tokens_to_sample": 5}, "max_tokens_to_sample", "max_output_tokens"),
    ("options", '"hi"', {"parallel_tool_calls": False}, "parallel_tool_calls", None),
    ("provider member", '"hi"', {"provider_options": {"openai": {"parallel_tool_calls": False}}},
     "provider_options.openai.parallel_tool_calls", "parallelToolCalls"),
    ("timeout", '"hi"', {"timeout": {"total": 1000}}, "timeout.total", "total_ms"),
    ("tool", '"hi"', {"tools": [dict(TOOL, descripton="d")]}, "tools[0].descripton", "description"),
    ("tool choice", '"hi"', {"tools": [TOOL], "tool_choice": {"type": "tool", "toolName": "lookup", "tolName": 1}},
     "tool_choice.tolName", "toolName"),
    ("response format", '"hi"', {"response_format": {"Json": {"schema": None, "descriptin": "x"}}},
     "response_format.Json.descriptin", "description"),
    ("message", json.dumps([{"role": "user", "content": "hi", "name": "bob"}]), {}, "prompt[0].name", None),
    ("part", json.dumps([{"role": "system", "content": "s"},
                         {"role": "user", "content": [{"type": "text", "text": "hi", "cacheControll": {}}]}]),
     {}, "prompt[1].content[0].cacheControll", None),
    ("part type", json.dumps([{"role": "user", "content": [{"type": "text", "text": "hi", "tpye": "x"}]}]),
     {}, "prompt[0].content[0].tpye", "type"),
]


@pytest.mark.parametrize("record,prompt,opts,path,hint", UNKNOWN_KEYS, ids=[c[0] + ":" + c[3] for c in UNKNOWN_KEYS])
def test_an_unknown_key_of_any_record_is_warned_about_by_its_path(chat, openai_mock, record, prompt, opts, path, hint):
    result = json.loads(chat.generate_text(prompt, json.dumps(opts)))
    found = [w for w in unsupported(result) if w["feature"] == path]
    assert len(found) == 1, result["warnings"]
    details = found[0]["details"]
    assert f"`{path}`" in details
    if hint:
        assert details.endswith(f"did you mean `{hint}`?"), details
    else:
        assert "did you mean" not in details, details
    # The key is not sent on as if it were the provider's.
    sent = json.dumps(body_of(openai_mock))
    assert '"%s"' % path.rsplit(".", 1)[-1] not in sent


def test_keys_every_record_reads_give_no_warning(chat):
    prompt = [{"role": "user", "content": [{"type": "text", "text": "hi", "provider_options": {"openai": {}}}]}]
    opts = {"temperature": 0.5, "tools": [dict(TOOL, description="d", strict=True)], "tool_choice": "auto",
            "timeout": {"total_ms": 30000}, "response_format": "Text",
            "provider_options": {"openai": {"user": "u"}, "groq": {}, "deepseek": {}, "anthropic": {}}}
    result = json.loads(chat.generate_text(json.dumps(prompt), json.dumps(opts)))
    assert result["warnings"] == []


@pytest.mark.parametrize("opts,path,nearest", [
    ({"provider_options": {"opnai": {"user": "u"}}}, "provider_options", "openai"),
    ({"provider_options": {"antropic": {}}}, "provider_options", "anthropic"),
    ({"provider_options": {"zzzzzz": {}}}, "provider_options", None),
    ({"tools": [dict(TOOL, provider_options={"opnai": {}})]}, "tools[0].provider_options", "openai"),
])
def test_a_provider_member_naming_no_provider_is_warned_about(chat, opts, path, nearest):
    result = json.loads(chat.generate_text('"hi"', json.dumps(opts)))
    (member,) = [w for w in unsupported(result) if w["feature"].startswith(path + ".")]
    (name,) = [k for k in (opts.get("provider_options") or opts["tools"][0]["provider_options"])]
    assert member["details"].startswith(f"unknown provider `{name}` in `{path}`")
    if nearest:
        assert member["details"].endswith(f"; did you mean `{nearest}`?")
    else:
        assert "did you mean" not in member["details"]


def documented_provider_ids():
    """The `provider_options` members the provider settings page tells callers to use: each row of
    its table of members, the registry entries it names as readers, and the other names a row says
    a member is also read under."""
    page = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "provider-settings.md").read_text()
    table = page.split("| Key | Read by | Settings |", 1)[1].split("\n\n", 1)[0]
    ids = set()
    for row in table.splitlines()[2:]:
        key, read_by, settings = row.split(" | ")[:3]
        ids.add(key.strip("| `"))
        ids.update(re.findall(r"`([^`]+)`", read_by))
        ids.update(re.findall(r"also under `([^`]+)`", settings))
    return sorted(ids)


PROVIDER_IDS = documented_provider_ids()
assert {"openai", "deepseek", "google", "googleVertex", "amazonBedrock"} <= set(PROVIDER_IDS)


def at_level(level, members):
    """A call whose `provider_options` at `level` (call, message, part, tool) hold `members`."""
    message = {"role": "user", "content": [{"type": "text", "text": "hi"}]}
    opts = {}
    if level == "call":
        opts["provider_options"] = members
    elif level == "message":
        message["provider_options"] = members
    elif level == "part":
        message["content"][0]["provider_options"] = members
    else:
        opts["tools"] = [dict(TOOL, provider_options=members)]
    return json.dumps([message]), json.dumps(opts)


@pytest.mark.parametrize("level", ["call", "message", "part", "tool"])
@pytest.mark.parametrize("provider_id", PROVIDER_IDS)
def test_every_documented_provider_member_is_known_at_every_level(chat, provider_id, level):
    prompt, opts = at_level(level, {provider_id: {}})
    result = json.loads(chat.generate_text(prompt, opts))
    assert [w for w in unsupported(result) if "unknown provider" in w["details"]] == []


# A value of the wrong type or outside its set: refused naming the key, what was given and what is
# taken; nothing goes out.
WRONG_VALUES = [
    ({"max_output_tokens": "77"}, "`max_output_tokens`", 'string "77"', "a non-negative integer"),
    ({"temperature": "hot"}, "`temperature`", 'string "hot"', "a number"),
    ({"stop_sequences": "x"}, "`stop_sequences`", 'string "x"', "an array"),
    ({"timeout": {"total_ms": "1"}}, "`timeout.total_ms`", 'string "1"', "a non-negative integer"),
    ({"tools": [dict(TOOL, strict="yes")]}, "`tools[0].strict`", 'string "yes"', "a boolean"),
    ({"tools": [dict(TOOL, name=5)]}, "`tools[0].name`", "integer `5`", "a string"),
    ({"reasoning": "hgih"}, "`reasoning`", 'string "hgih"', "`low`, `medium`, `high` or `xhigh`"),
]


@pytest.mark.parametrize("opts,path,given,expected", WRONG_VALUES, ids=[c[1] for c in WRONG_VALUES])
def test_a_value_of_the_wrong_type_is_refused_by_its_path(chat, openai_mock, opts, path, given, expected):
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        chat.generate_text('"hi"', json.dumps(opts))
    text = str(info.value)
    assert path in text and given in text and expected in text, text
    assert openai_mock.requests() == []


# Media calls: the same reader, the warnings in the result's list.
@pytest.fixture
def media(media_mock):
    media_mock.reset()
    return media_mock


def test_media_options_warn_about_unknown_keys_and_provider_members(media):
    embedding = qelvo.openai_embedding("k", "text-embedding-3-small", media.base_url)
    out = json.loads(embedding.embed('["a"]', json.dumps(
        {"values": [], "max_retry": 2, "provider_option": {}, "provider_options": {"opnai": {"dimensions": 3}}})))
    details = {w["feature"]: w["details"] for w in unsupported(out)}
    assert details["max_retry"] == "unknown option `max_retry`"
    assert details["provider_option"].endswith("did you mean `provider_options`?")
    assert details["provider_options.opnai"].endswith("did you mean `openai`?")
    assert "dimensions" not in media.requests()[0]["body"]

    speech = qelvo.openai_speech("k", "gpt-4o-mini-tts", media.base_url)
    out = json.loads(speech.generate(json.dumps({"text": "x", "speeed": 1.5})))
    (speeed,) = [w for w in unsupported(out) if w["feature"] == "speeed"]
    assert speeed["details"].endswith("did you mean `speed`?")

    image = qelvo.openai_image("k", "gpt-image-1", media.base_url)
    out = json.loads(image.generate(json.dumps({"prompt": "p", "n": 1, "provider_options": {}, "negative_prompt": "x"})))
    assert "negative_prompt" in [w["feature"] for w in unsupported(out)]


@pytest.mark.parametrize("make,call,path", [
    (lambda b: qelvo.openai_speech("k", "tts-1", b), lambda m: m.generate('{"text": "x", "speed": "fast"}'),
     "`speed`"),
    (lambda b: qelvo.openai_image("k", "gpt-image-1", b), lambda m: m.generate('{"prompt": "p", "n": "2"}'), "`n`"),
    (lambda b: qelvo.openai_embedding("k", "m", b), lambda m: m.embed('["a"]', '{"values": [], "headers": ["x"]}'), "`headers`"),
])
def test_a_media_value_of_the_wrong_type_is_refused_by_its_path(media, make, call, path):
    with pytest.raises(qelvo.InvalidArgumentError, match="invalid type for " + path):
        call(make(media.base_url))
    assert media.requests() == []


# Tool choice: refused once, before any provider is asked, on every text entry point.
def consume(iterator):
    return list(iterator)


ENTRY_POINTS = [
    lambda m, p, o: m.generate_text(p, o),
    lambda m, p, o: consume(m.stream_text(p, o)),
    lambda m, p, o: m.generate_object(p, o),
    lambda m, p, o: m.generate_text_as_openai(p, o),
    lambda m, p, o: consume(m.stream_text_as_openai(p, o)),
]

REFUSED_CHOICES = [
    ({"tools": [TOOL], "tool_choice": {"type": "tool", "toolName": "search"}}, ["`search`", "`lookup`"]),
    ({"tool_choice": {"type": "tool", "toolName": "search"}}, ["`search`", "no tools were given"]),
    ({"tool_choice": "required"}, ["required", "no tools were given"]),
    ({"tools": [], "tool_choice": "required"}, ["required", "no tools were given"]),
]


@pytest.fixture(params=["openai", "anthropic"])
def provider_model(request, openai_mock, anthropic_mock):
    if request.param == "openai":
        openai_mock.reset()
        return openai_mock, qelvo.openai("sk", "gpt-4o", openai_mock.base_url)
    anthropic_mock.reset()
    return anthropic_mock, qelvo.anthropic("k", "claude-sonnet-4-5", anthropic_mock.url + "/v1/")


@pytest.mark.parametrize("opts,named", REFUSED_CHOICES)
def test_a_forced_tool_choice_with_nothing_to_call_is_refused_before_sending(provider_model, opts, named):
    mock, model = provider_model
    for entry in ENTRY_POINTS:
        with pytest.raises(qelvo.InvalidArgumentError) as info:
            entry(model, '"hi"', json.dumps(opts))
        for part in named:
            assert part in str(info.value), str(info.value)
    assert mock.requests() == []


@pytest.mark.parametrize("choice", ["auto", "none"])
def test_auto_and_none_without_tools_go_out_as_before(provider_model, choice):
    mock, model = provider_model
    model.generate_text('"hi"', json.dumps({"tool_choice": choice}))
    assert len(mock.requests()) == 1


# Settings that are made, not called, have no result: their unknown keys go to the log (and are
# Python warnings, which test_configurations.py follows).
def test_router_and_proxy_settings_log_their_unknown_keys(tmp_path):
    script = textwrap.dedent("""
        import qelvo
        qelvo.init_logging("warn")
        qelvo.init_proxy('{"htp_url": "http://127.0.0.1:9"}')
        model = qelvo.openai("k", "m", "http://127.0.0.1:9/v1")
        qelvo.router([model], '{"fallbak": "none", "router": "rule"}')
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stderr.splitlines() if "unknown option" in line and " WARN " in line]
    assert len(lines) == 2, done.stderr
    assert "`htp_url`" in lines[0] and "did you mean `http_url`?" in lines[0]
    assert "`fallbak`" in lines[1] and "did you mean `fallback`?" in lines[1]


# A limit of another kind is no slip of `max_output_tokens` (a word in the place of another):
# none is hinted; another library's name of the output limit still finds it.
LIMIT_HINTS = [
    ("max_input_tokens", None), ("max_prompt_tokens", None), ("max_context_tokens", None),
    ("maxInputTokens", None), ("min_output_tokens", None),
    ("max_tokens", "max_output_tokens"), ("maxTokens", "max_output_tokens"),
    ("max_completion_tokens", "max_output_tokens"), ("max_output_tokns", "max_output_tokens"),
]


@pytest.mark.parametrize("key,hint", LIMIT_HINTS)
def test_a_hint_names_the_limit_meant_or_none(provider_model, key, hint):
    _, model = provider_model
    result = json.loads(model.generate_text('"hi"', json.dumps({key: 5})))
    (warning,) = [w for w in unsupported(result) if w["feature"] == key]
    expected = f"unknown option `{key}`" + (f"; did you mean `{hint}`?" if hint else "")
    assert warning["details"] == expected


OPENAI_TOOL = {"type": "function", "function": {"name": "lookup", "description": "d",
                                                "parameters": {"type": "object"}}}
OPENAI_CALL = {"role": "assistant", "content": None, "tool_calls": [
    {"id": "call_1", "type": "function", "function": {"name": "lookup", "arguments": "{}"}}]}
USER = {"role": "user", "content": "hi"}

# Records in OpenAI's form, and what the refusal says: the place and the form taken.
OPENAI_FORMS = [
    ("tool", '"hi"', {"tools": [TOOL, OPENAI_TOOL]}, qelvo.InvalidArgumentError,
     ["missing field `name` in `tools[1]`", "OpenAI's form", "`input_schema`"]),
    ("tool call", json.dumps([USER, OPENAI_CALL]), {}, qelvo.JSONParseError,
     ["invalid type for `prompt[1].content`: null, expected a string or an array of parts",
      "OpenAI's `tool_calls`", '{"type": "tool_call", "tool_call_id"']),
    ("tool call without content", json.dumps([USER, {k: v for k, v in OPENAI_CALL.items() if k != "content"}]),
     {}, qelvo.JSONParseError, ["missing field `content` in `prompt[1]`", "OpenAI's `tool_calls`"]),
    ("image part", json.dumps([{"role": "user", "content": [
        {"type": "text", "text": "what is it?"}, {"type": "image_url", "image_url": {"url": "https://x/a.png"}}]}]),
     {}, qelvo.JSONParseError, ["unknown variant `image_url` in `prompt[0].content[1]`", "`image`, `file`"]),
    ("role", json.dumps([{"role": "developer", "content": "be brief"}, USER]), {}, qelvo.JSONParseError,
     ['invalid value for `prompt[0].role`: string "developer", expected `system`, `user`']),
    ("one message", json.dumps(USER), {}, qelvo.JSONParseError,
     ["invalid type for `prompt`: object, expected a string or an array of messages"]),
]


@pytest.mark.parametrize("form,prompt,opts,error,named", OPENAI_FORMS, ids=[c[0] for c in OPENAI_FORMS])
def test_a_record_in_openais_form_is_refused_by_its_place_with_the_form_taken(provider_model, form, prompt,
                                                                             opts, error, named):
    mock, model = provider_model
    with pytest.raises(error) as info:
        model.generate_text(prompt, json.dumps(opts))
    text = str(info.value)
    for part in named:
        assert part in text, text
    assert "untagged enum" not in text
    assert mock.requests() == []


def part_typed(tag):
    return json.dumps([{"role": "user", "content": [{"type": tag, "text": "x"}]}])


# A record's `type` tag of the wrong JSON type, or a part's number past its variants, is refused
# at the tag, in JSON's words: what it holds and what the tag takes there (a part's tag also takes
# the variant's number, 0 to 8, on the caller's path).
PART_TAGS = ("one of `text`, `image`, `file`, `file_base64`, `file_url`, `file_reference`, "
             "`reasoning`, `tool_call`, `tool_result`, or an integer from 0 to 8")
WRONG_TAGS = [
    ("tool", '"hi"', {"tools": [{"type": 9, "name": "f"}]}, qelvo.InvalidArgumentError,
     "invalid type for `tools[0].type`: integer `9`, expected a string"),
    ("tool, array form", '"hi"', {"tools": [[9, "f"]]}, qelvo.InvalidArgumentError,
     "invalid type for `tools[0][0]`: integer `9`, expected a string"),
    ("tool choice", '"hi"', {"tools": [TOOL], "tool_choice": {"type": 9, "toolName": "lookup"}},
     qelvo.InvalidArgumentError,
     "invalid type for `tool_choice.type`: integer `9`, expected a string"),
    ("part number", part_typed(9), {}, qelvo.JSONParseError,
     f"invalid value for `prompt[0].content[0].type`: integer `9`, expected {PART_TAGS}"),
    ("part, array form", json.dumps([{"role": "user", "content": [[9, "x"]]}]), {},
     qelvo.JSONParseError,
     f"invalid value for `prompt[0].content[0][0]`: integer `9`, expected {PART_TAGS}"),
    ("part, fraction", part_typed(1.5), {}, qelvo.JSONParseError,
     "invalid type for `prompt[0].content[0].type`: floating point `1.5`, expected a string or an "
     "integer from 0 to 8"),
    ("part, negative", part_typed(-1), {}, qelvo.JSONParseError,
     f"invalid value for `prompt[0].content[0].type`: integer `-1`, expected {PART_TAGS}"),
    ("part, boolean", part_typed(True), {}, qelvo.JSONParseError,
     "invalid type for `prompt[0].content[0].type`: boolean `true`, expected a string or an integer"),
]


@pytest.mark.parametrize("case,prompt,opts,error,named", WRONG_TAGS, ids=[c[0] for c in WRONG_TAGS])
def test_a_type_tag_of_the_wrong_type_is_refused_at_the_tag(provider_model, case, prompt, opts,
                                                            error, named):
    mock, model = provider_model
    with pytest.raises(error) as info:
        model.generate_text(prompt, json.dumps(opts))
    assert named in str(info.value)
    assert "variant" not in str(info.value) and "untagged" not in str(info.value)
    assert mock.requests() == []


EMBEDDING_MODELS = {
    "openai": lambda media: qelvo.openai_embedding("k", "text-embedding-3-small", media.base_url),
    # Refused before sending: an address nothing answers at would fail otherwise.
    "cohere": lambda media: qelvo.cohere_embedding("k", "embed-v4.0", "http://127.0.0.1:9/"),
    "gemini": lambda media: qelvo.google_embedding("k", "gemini-embedding-001", "http://127.0.0.1:9/"),
}

# values_json is refused in the words of its JSON, as every caller's record is.
WRONG_VALUES_JSON = [
    ('{"texts": ["a"]}', "invalid type: object, expected an array at line 1 column 0"),
    ('"a"', 'invalid type: string "a", expected an array at line 1 column 3'),
    ('["a", ["b"]]', "invalid type for `[1]`: array, expected a string at line 1 column 6"),
    ('["a", 5]', "invalid type for `[1]`: integer `5`, expected a string at line 1 column 7"),
]


@pytest.mark.parametrize("values_json,expected", WRONG_VALUES_JSON)
@pytest.mark.parametrize("provider", EMBEDDING_MODELS)
def test_values_json_of_the_wrong_shape_is_refused_in_json_words(media, provider, values_json, expected):
    model = EMBEDDING_MODELS[provider](media)
    with pytest.raises(qelvo.InvalidArgumentError) as info:
        model.embed(values_json)
    assert str(info.value) == "invalid argument: invalid values_json: " + expected
    assert media.requests() == []
